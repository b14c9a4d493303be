/*
 * Changes messages on the server: read state, colour flag and folder. The functions for several
 * messages build one task per id and pass them to first_error, which reduces the results to one.
 * Requests that change something go through send_json, and setting a flag reads the message's
 * categories first.
 */
#include "graph/changes.hpp"

#include "graph/join.hpp"
#include "graph/listing.hpp"

namespace graph {

namespace json = platform::json;
using core::AppError;
using core::fail;
using core::Result;

namespace {

// The strings and the body are taken by value so that the coroutine owns them; link is a reference
// and must outlive the task. A successful reply's content is dropped.
Task<Result<void>> send_json(const Link& link, std::string method, std::string path, json::Value body) {
  auto request = json_request(std::move(method), url(link, path), body);
  auto sent = co_await send_with_retry(link, std::move(request));
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Result<void>{};
}

// Reports the first failure in the order of the results and discards later ones. An error does not
// undo changes that succeeded for other messages.
Task<Result<void>> first_error(std::vector<Task<Result<void>>> tasks) {
  Result<void> fallback = fail(AppError::message("request failed"));
  auto results = co_await detail::join_all(std::move(tasks), fallback);
  for (auto& r : results)
    if (!r) co_return fail(std::move(r.error()));
  co_return Result<void>{};
}

}  // namespace

Task<Result<void>> set_read(const Link& link, const std::vector<std::string>& ids, bool read) {
  json::Value body = json::Value::object();
  body["isRead"] = read;
  std::vector<Task<Result<void>>> tasks;
  tasks.reserve(ids.size());
  // Each task gets its own copy of the body.
  for (const auto& id : ids) tasks.push_back(send_json(link, "PATCH", "/me/messages/" + encode_segment(id), body));
  co_return co_await first_error(std::move(tasks));
}

// Keeps the user's own categories and replaces any colour category: "Work" plus one colour becomes
// "Work" plus the new colour, or "Work" alone when color is empty. A missing list counts as empty.
json::Value flag_categories(const json::Value& current, std::optional<std::uint8_t> color) {
  json::Value out = json::Value::array();
  if (current.is_object()) {
    auto it = current.find("categories");
    if (it != current.end() && it->is_array()) {
      for (const auto& entry : *it) {
        if (!entry.is_string()) continue;
        const auto& text = entry.get_ref<const std::string&>();
        if (color_category_index(text)) continue;
        out.push_back(text);
      }
    }
  }
  if (color) out.push_back(std::string(color_category_name(*color)));
  return out;
}

Task<Result<void>> set_flag(const Link& link, std::string id, std::optional<std::uint8_t> color) {
  const std::string path = "/me/messages/" + encode_segment(id);
  // The update replaces the whole category list, so the current one must be read first or the
  // user's own categories would be lost. If the read fails, nothing is changed.
  auto current = co_await get_json(link, url(link, path + "?$select=categories"));
  if (!current) co_return fail(std::move(current.error()));
  json::Value flag = json::Value::object();
  flag["flagStatus"] = color ? "flagged" : "notFlagged";
  json::Value body = json::Value::object();
  body["flag"] = std::move(flag);
  body["categories"] = flag_categories(*current, color);
  co_return co_await send_json(link, "PATCH", path, std::move(body));
}

Task<Result<void>> set_flags(const Link& link, const std::vector<std::string>& ids, std::optional<std::uint8_t> color) {
  std::vector<Task<Result<void>>> tasks;
  tasks.reserve(ids.size());
  // Three ids mean three reads, each followed by its own update if it succeeds.
  for (const auto& id : ids) tasks.push_back(set_flag(link, id, color));
  co_return co_await first_error(std::move(tasks));
}

Task<Result<void>> move_message(const Link& link, std::string destination, std::string id) {
  json::Value body = json::Value::object();
  body["destinationId"] = std::move(destination);
  co_return co_await send_json(link, "POST", "/me/messages/" + encode_segment(id) + "/move", std::move(body));
}

Task<Result<void>> move_messages(const Link& link, const std::vector<std::string>& ids,
                                 const std::string& destination) {
  std::vector<Task<Result<void>>> tasks;
  tasks.reserve(ids.size());
  for (const auto& id : ids) tasks.push_back(move_message(link, destination, id));
  co_return co_await first_error(std::move(tasks));
}

}  // namespace graph
