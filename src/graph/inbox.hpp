#pragma once
// The Microsoft inbox as the watcher compares it from one poll to the next.
#include <cstdint>
#include <optional>
#include <string>

#include "graph/request.hpp"

namespace graph {

struct InboxState {
  std::string id;                     // the inbox folder's id; empty when the answer lacks it
  std::uint32_t total = 0;            // totalItemCount
  std::uint32_t unread = 0;           // unreadItemCount
  std::optional<std::string> newest;  // the id of the newest message, if any
  bool operator==(const InboxState&) const = default;
};

// Two GETs: the inbox folder's counts, then the id of its newest message.
Task<core::Result<InboxState>> inbox_state(const Link& link);

// A non-negative JSON integer member as its low 32 bits, else 0.
std::uint32_t count_member(const platform::json::Value& object, std::string_view name);

}  // namespace graph
