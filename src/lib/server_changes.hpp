#pragma once
// The commands that change messages on the server: set_read, set_flag, move_messages and
// delete_messages. They write no cache file and emit no event: the interface has already
// changed its own lists and only shows an error. An empty list of message ids sends nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/app_state.hpp"
#include "lib/error.hpp"
#include "platform/framework/framework.hpp"

namespace lib {

// The `color` argument: absent or null clears the flag (none), else a colour name's index.
Result<std::optional<std::uint8_t>> read_flag_color(const platform::framework::Invoke& call);

boost::asio::awaitable<Result<void>> set_read(AppState& state, std::string account_id, std::string folder_id,
                                              std::vector<std::string> ids, bool read);

boost::asio::awaitable<Result<void>> set_flag(AppState& state, std::string account_id, std::string folder_id,
                                              std::vector<std::string> ids, std::optional<std::uint8_t> color);

boost::asio::awaitable<Result<void>> move_messages(AppState& state, std::string account_id, std::string folder_id,
                                                   std::vector<std::string> ids, std::string dest_folder_id);

// Moves to the trash folder when one is named and it is not the folder itself (compared byte
// for byte); otherwise deletes for good.
boost::asio::awaitable<Result<void>> delete_messages(AppState& state, std::string account_id,
                                                     std::string folder_id, std::vector<std::string> ids,
                                                     std::optional<std::string> trash_folder_id);

}  // namespace lib
