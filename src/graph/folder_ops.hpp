#pragma once
// Whole-folder work over Microsoft Graph: searching a folder, emptying it, creating a folder.
//
//   auto page = co_await graph::search_folder(link, folder_id, "invoice");   // at most 100
//   auto done = co_await graph::empty_folder(link, folder_id);
//   auto made = co_await graph::create_folder(link, "Receipts", std::nullopt);
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.hpp"
#include "graph/listing.hpp"
#include "graph/request.hpp"

namespace graph {

// Graph answers at most this many messages to a search.
inline constexpr std::size_t SEARCH_TOP = 100;
// Ids asked for per page when a folder is emptied, and DELETE requests sent together.
inline constexpr std::size_t ID_PAGE_SIZE = 500;
inline constexpr std::size_t DELETE_BATCH = 10;

// The $search value of a query: its double quotes removed, the rest between two double quotes.
std::string search_term(std::string_view query);

// The URL of a folder search.
std::string search_url(const Link& link, std::string_view folder_id, std::string_view query);

// The messages of a search answer as summaries of the searched folder, in answer order.
core::Result<cache::MessagePage> search_to_summaries(const platform::json::Value& answer, std::string_view folder_id);

// One GET, no further pages; total is the number of messages answered, hasMore false.
Task<core::Result<cache::MessagePage>> search_folder(const Link& link, std::string folder_id, std::string query);

// The ids of one page of an id listing: each element {"id": text} (other members skipped) or
// ["id"]; any other element makes the page unreadable.
platform::json::Read<std::vector<std::string>> read_ids(const Page& page);

// Collects every message id of the folder (nothing is deleted when that fails), then DELETEs
// them DELETE_BATCH at a time; the first failing batch ends the work with its error. A next link
// to a page already read ends the collecting.
Task<core::Result<void>> empty_folder(const Link& link, std::string folder_id);

// POSTs the folder, at the top level or inside `parent`. The Folder carries Graph's id (empty
// when the answer has none), the given name and depth 0.
Task<core::Result<cache::Folder>> create_folder(const Link& link, std::string name, std::optional<std::string> parent);

}  // namespace graph
