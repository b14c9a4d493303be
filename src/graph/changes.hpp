#pragma once
// Changing messages over Microsoft Graph: read state, flag colour, moving. Every message gets its
// own request(s); the requests of one call all start together, and the answer is the error of
// the first failed message in the order given (the others stay changed). An empty id list sends
// nothing and succeeds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/request.hpp"

namespace graph {

// PATCH isRead on every message.
Task<core::Result<void>> set_read(const Link& link, const std::vector<std::string>& ids, bool read);

// One message: reads its categories, drops the colour categories, appends the colour's (when
// given) and PATCHes flag status and categories together.
Task<core::Result<void>> set_flag(const Link& link, std::string id, std::optional<std::uint8_t> color);
// set_flag on every message.
Task<core::Result<void>> set_flags(const Link& link, const std::vector<std::string>& ids,
                                   std::optional<std::uint8_t> color);

// POST .../move of one message to the destination folder.
Task<core::Result<void>> move_message(const Link& link, std::string destination, std::string id);
// move_message on every message.
Task<core::Result<void>> move_messages(const Link& link, const std::vector<std::string>& ids,
                                       const std::string& destination);

// The categories a flag change writes: `current`'s texts without colour categories, then the
// colour's category name when given.
platform::json::Value flag_categories(const platform::json::Value& current, std::optional<std::uint8_t> color);

}  // namespace graph
