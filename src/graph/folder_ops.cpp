/*
 * Works on one mail folder at a time and turns Graph's JSON answers into cache records. A search
 * goes from query to quoted term, to URL, to a single GET, to a page of summaries. Emptying runs
 * in two phases: the id listing is followed to its end, then the collected ids go to
 * delete_messages in batches. A failed request or an unreadable page ends the call with its error.
 * Nothing is kept between calls, but `link` is held by reference and must outlive the task.
 */
#include "graph/folder_ops.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>

namespace graph {

namespace json = platform::json;
using core::AppError;
using core::fail;
using core::Result;

// Inner quotes are dropped because they would close the quoted phrase early: the query say "hi"
// now becomes "say hi now", quoted once. An empty query still gives the two outer quotes.
std::string search_term(std::string_view query) {
  std::string out = "\"";
  for (char c : query)
    if (c != '"') out += c;
  out += '"';
  return out;
}

// The folder id is escaped as a path segment and the term as a query value, so a slash in the one
// or an ampersand in the other cannot change the URL's structure.
std::string search_url(const Link& link, std::string_view folder_id, std::string_view query) {
  return url(link, "/me/mailFolders/" + encode_segment(folder_id) + "/messages?$select=" + std::string(SUMMARY_FIELDS) +
                       "&$top=" + std::to_string(SEARCH_TOP) +
                       "&$search=" + platform::http::form_encode_value(search_term(query)));
}

// A next link in the answer is ignored. Since to_summary cannot fail, an unreadable page record is
// the one source of errors here.
Result<cache::MessagePage> search_to_summaries(const json::Value& answer, std::string_view folder_id) {
  auto page = Page::deserialize(answer);
  if (!page) return fail(AppError::json(page.error()));
  cache::MessagePage out;
  out.messages.reserve(page->value.size());
  for (const auto& m : page->value) out.messages.push_back(to_summary(m, folder_id));
  out.total = static_cast<std::uint32_t>(out.messages.size());
  out.has_more = false;
  return out;
}

// `folder_id` is taken by value because it is needed again after the await, as the fallback folder
// of each summary.
Task<Result<cache::MessagePage>> search_folder(const Link& link, std::string folder_id, std::string query) {
  std::string address = search_url(link, folder_id, query);
  auto answer = co_await get_json(link, std::move(address));
  if (!answer) co_return fail(std::move(answer.error()));
  co_return search_to_summaries(*answer, folder_id);
}

json::Read<std::vector<std::string>> read_ids(const Page& page) {
  static constexpr std::array<std::string_view, 1> members{"id"};
  std::vector<std::string> out;
  out.reserve(page.value.size());
  for (const auto& e : page.value) {
    if (!e.is_object() && !e.is_array()) return std::unexpected(json::invalid_type(e, "struct Id"));
    // Slot 0 belongs to the first name in `members`, so both must change together if another
    // member is read.
    auto slots = json::read_record(e, "struct Id", members);
    if (!slots) return std::unexpected(slots.error());
    auto id = json::required_field((*slots)[0], "id", json::read_string);
    if (!id) return std::unexpected(id.error());
    out.push_back(std::move(*id));
  }
  return out;
}

Task<Result<void>> empty_folder(const Link& link, std::string folder_id) {
  std::vector<std::string> ids;
  std::optional<std::string> next = url(link, "/me/mailFolders/" + encode_segment(folder_id) +
                                                  "/messages?$select=id&$top=" + std::to_string(ID_PAGE_SIZE));
  // A next link back to a page already read would collect for ever; its ids are in already.
  std::set<std::string> seen;
  // insert copies the URL into `seen` before the next line moves it away, and its `second` is
  // false for a URL fetched earlier, which ends the loop.
  while (next && seen.insert(*next).second) {
    std::string at = std::move(*next);
    next.reset();
    auto answer = co_await get_json(link, std::move(at));
    if (!answer) co_return fail(std::move(answer.error()));
    auto page = Page::deserialize(*answer);
    if (!page) co_return fail(AppError::json(page.error()));
    auto found = read_ids(*page);
    if (!found) co_return fail(AppError::json(found.error()));
    ids.insert(ids.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
    next = std::move(page->next_link);
  }
  // 23 ids give the ranges 0-10, 10-20 and 20-23, each end exclusive; the min keeps the last one
  // inside the vector. With no ids the loop is skipped and the call succeeds.
  for (std::size_t at = 0; at < ids.size(); at += DELETE_BATCH) {
    const std::size_t end = std::min(ids.size(), at + DELETE_BATCH);
    const std::vector<std::string> batch(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                         ids.begin() + static_cast<std::ptrdiff_t>(end));
    // Awaited before the next batch is built, so batches never overlap. When one fails, the
    // messages of earlier batches stay deleted.
    auto deleted = co_await delete_messages(link, batch);
    if (!deleted) co_return fail(std::move(deleted.error()));
  }
  co_return Result<void>{};
}

Task<Result<cache::Folder>> create_folder(const Link& link, std::string name, std::optional<std::string> parent) {
  const std::string path =
      parent ? "/me/mailFolders/" + encode_segment(*parent) + "/childFolders" : std::string("/me/mailFolders");
  json::Value body = json::Value::object();
  // Copied, not moved: `name` is still needed for the returned folder.
  body["displayName"] = name;
  auto request = json_request("POST", url(link, path), body);
  auto sent = co_await send_with_retry(link, std::move(request));
  if (!sent) co_return fail(std::move(sent.error()));
  cache::Folder folder;
  // An answer without a text id still means the folder was made; the next folder listing names it.
  if (auto answer = json::parse(sent->body); answer && answer->is_object()) {
    auto id = answer->find("id");
    if (id != answer->end() && id->is_string()) folder.id = id->get<std::string>();
  }
  folder.name = std::move(name);
  folder.depth = 0;
  folder.selectable = true;
  co_return folder;
}

}  // namespace graph
