/*
 * Carries out an account's mail commands as Microsoft Graph requests, from listing and reading to
 * sending, drafts and watching the Inbox. A method that sends something first gets a Link from
 * link(), then either awaits the free function in graph that does the work or builds the URL and
 * JSON itself and goes through send_with_retry or get_json. The Links of one Service share its
 * client, permits and token source, so the Service must stay alive until the awaited call ends.
 * Failures travel up as Result errors, except in prefetching, which drops the messages it can't
 * get.
 */
#include "graph/service.hpp"

#include <algorithm>
#include <utility>

#include "graph/body.hpp"
#include "graph/changes.hpp"
#include "graph/folder_ops.hpp"
#include "graph/inbox.hpp"
#include "graph/join.hpp"
#include "graph/listing.hpp"
#include "graph/message.hpp"
#include "providers/attachment.hpp"

namespace graph {

namespace json = platform::json;
namespace http = platform::http;
using core::AppError;
using core::fail;
using core::Result;
using providers::FetchedAttachment;
using providers::FolderCounts;
// A Job<T> delivers a Result<T>, which is why the bodies below can co_return fail(...); the Task
// of this namespace delivers exactly the type it names, so its Result is written out.
template <class T>
using Job = providers::Task<T>;

// Every method builds its Link in a named local before it awaits: g++ 12 mishandles a
// temporary (and the std::function inside it) built within a co_await expression.

namespace {

// The `id` member of a JSON answer, or none.
std::optional<std::string> answer_id(const json::Value& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("id");
  // An empty id counts as none: put into a path it would leave "/me/messages/", which names no
  // single message. The string check must come before get_ref, which throws on another type.
  if (it == answer.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get_ref<const std::string&>();
}

// POSTs the request and reads its answer's id; `missing` is the error when it has none.
Task<Result<std::string>> create(const Link& link, http::Request request, std::string_view missing) {
  auto created = co_await send_with_retry(link, std::move(request));
  if (!created) co_return fail(std::move(created.error()));
  auto answer = json::parse(created->body);
  if (!answer) co_return fail(AppError::http(answer.error()));
  auto id = answer_id(*answer);
  // The two failures stay apart: a body that is no JSON gives an HTTP error, while valid JSON
  // without a usable id gives the caller's own sentence.
  if (!id) co_return fail(AppError::message(std::string(missing)));
  co_return std::move(*id);
}

// A value that is no object takes end() for its iterator, so it falls through to the general
// wording just as a missing or non-text name does.
std::string attachment_name(const json::Value& a) {
  auto it = a.is_object() ? a.find("name") : a.end();
  return it != a.end() && it->is_string() ? it->get_ref<const std::string&>() : std::string("an attachment");
}

// Uploads the attachments in order. On a failure, says which ones the draft is missing, so
// nothing the user attached goes without a word.
Task<Result<void>> upload_attachments(const Link& link, const std::string& draft_path,
                                      const std::vector<json::Value>& attachments) {
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    auto post = json_request("POST", url(link, draft_path + "/attachments"), attachments[i]);
    auto added = co_await send_with_retry(link, std::move(post));
    if (added) continue;
    std::string missing;
    // Uploading stops at the first failure, so the failed attachment and all after it are missing.
    // With a.pdf, b.png and c.txt, a failure at i = 1 reports "b.png, c.txt" and then the reason.
    for (std::size_t j = i; j < attachments.size(); ++j)
      missing += (missing.empty() ? "" : ", ") + attachment_name(attachments[j]);
    co_return fail(AppError::message("The draft was saved without " + missing + ": " + added.error().to_string()));
  }
  co_return Result<void>{};
}

using json::member;

}  // namespace

Service::Service(oauth::TokenSource ts, platform::http::Client c, Tuning t)
    : token_source(std::move(ts)), client(std::move(c)), tuning(std::move(t)) {}

// Only an unset tenant becomes "common", the shared sign-in endpoint of Microsoft's identity
// platform that isn't tied to one organisation; a stored value is used as it is.
std::string tenant(const core::AccountConfig& account) {
  return account.ms_tenant ? *account.ms_tenant : std::string("common");
}

std::shared_ptr<Service> Service::for_account(const core::AccountConfig& account, Tuning tuning) {
  // A record without msClientId never comes from the program's own sign-in, which always stores
  // the client it used; such a service fails at its first token refresh with the endpoint's
  // answer, and signing in again mends the record.
  auto config = oauth::microsoft_config(account.ms_client_id.value_or(std::string()), tenant(account));
  return std::make_shared<Service>(oauth::token_source(account.id, std::move(config)),
                                   platform::http::Client(platform::runtime::Runtime::shared().executor()),
                                   std::move(tuning));
}

// Pointers to the client and permits make all calls of this Service draw on the same permits,
// however many Links exist. The token function refers to token_source and runs once per attempt,
// while the tuning is copied into the Link.
Link Service::link() {
  const oauth::TokenSource& source = token_source;
  std::function<Task<Result<std::string>>()> token = [&source] { return oauth::access_token(source); };
  return Link{&client, &request_permits, std::move(token), tuning};
}

// The first look at the cell spares later callers the permit. The permit is a local, so it is held
// through the look-up and the storing of the map and is released when the coroutine ends, also
// when a look-up throws.
Task<RoleMap> folder_roles(const Link& link, providers::WellKnownFolders& cell) {
  if (auto kept = cell.get()) co_return *kept;
  auto permit = co_await cell.lookup_permit();
  if (auto kept = cell.get()) co_return *kept;
  RoleMap map = co_await lookup_roles(link);
  // An empty map is returned but not kept; storing it would leave the folders without roles for as
  // long as the cell lives.
  if (!map.empty()) cell.set(map);
  co_return map;
}

Task<Result<std::vector<cache::Folder>>> list_folders(const Link& link, providers::WellKnownFolders& cell) {
  // With no well-known folder found this time, the folders are listed without roles.
  RoleMap roles = co_await folder_roles(link, cell);
  co_return co_await list_folders(link, roles);
}

// Collects the alias addresses, without display names. Of "SMTP:main", "smtp:alias" and "sip:call"
// only "alias" comes out, because the prefix is compared with its case. An entry without a
// proxyAddresses array gives an empty list, not an error.
std::vector<cache::EmailAddress> proxy_addresses(const json::Value& entry) {
  std::vector<cache::EmailAddress> out;
  auto list = member(entry, "proxyAddresses");
  if (!list || !list->is_array()) return out;
  for (const auto& e : *list) {
    if (!e.is_string()) continue;
    const auto& s = e.get_ref<const std::string&>();
    // "SMTP:" in capitals marks the primary address, which is the account's own.
    if (s.size() >= 5 && s.starts_with("smtp:")) out.push_back(cache::EmailAddress{std::nullopt, s.substr(5)});
  }
  return out;
}

Task<Result<std::vector<cache::EmailAddress>>> send_addresses(const Link& link) {
  std::string entry_url = url(link, "/me?$select=proxyAddresses");
  auto entry = co_await get_json(link, std::move(entry_url));
  if (!entry) co_return fail(entry.error());
  co_return proxy_addresses(*entry);
}

// ---- listing ----

Job<cache::MessagePage> Service::list_messages(std::string folder_id, std::uint32_t offset, std::uint32_t limit,
                                               std::optional<cache::MessagePage>) {
  const Link l = link();
  auto page = co_await graph::list_messages(l, std::move(folder_id), offset, limit);
  co_return page;
}

// Passes the Service's own role cell, so a listing that finds well-known folders spares later
// listings that look-up; the folders themselves are asked for each time.
Job<std::vector<cache::Folder>> Service::list_folders(std::function<void()>) {
  const Link l = link();
  auto folders = co_await graph::list_folders(l, well_known_folders);
  co_return folders;
}

// Finishes at once: listing needs no session opened beforehand, since each request brings its own
// token.
boost::asio::awaitable<void> Service::ready_listing() { co_return; }

Job<std::string> Service::inbox_id() {
  const Link l = link();
  auto inbox = co_await inbox_state(l);
  if (!inbox) co_return fail(std::move(inbox.error()));
  co_return std::move(inbox->id);
}

Job<FolderCounts> Service::folder_counts(std::string folder_id) {
  const Link l = link();
  // The id is encoded as one path segment: a "/" in it becomes %2F and a "=" becomes %3D, so it
  // can't split the path or run into the query.
  std::string counts_url =
      url(l, "/me/mailFolders/" + encode_segment(folder_id) + "?$select=totalItemCount,unreadItemCount");
  auto answer = co_await get_json(l, std::move(counts_url));
  if (!answer) co_return fail(std::move(answer.error()));
  FolderCounts counts;
  counts.total = count_member(*answer, "totalItemCount");
  counts.unread = count_member(*answer, "unreadItemCount");
  co_return counts;
}

// ---- reading ----

Job<cache::MessageDetail> Service::get_message(std::string folder_id, std::string message_id) {
  const Link l = link();
  auto detail = co_await graph::get_message(l, std::move(folder_id), std::move(message_id));
  co_return detail;
}

// Best effort: a message that can't be fetched is left out and its error dropped, so the result
// may be shorter than message_ids. Match the results by message, not by position.
Job<std::vector<cache::MessageDetail>> Service::prefetch_messages(std::string folder_id,
                                                                  std::vector<std::string> message_ids) {
  const Link l = link();
  std::vector<cache::MessageDetail> out;
  // Four at a time, like the request permits: a long list never holds them all.
  constexpr std::size_t kGroup = 4;
  // Each group is awaited to its end before the next starts. Ten ids run as groups of 4, 4 and 2,
  // where std::min stops the last group at the end of the list.
  for (std::size_t at = 0; at < message_ids.size(); at += kGroup) {
    std::vector<Task<std::optional<cache::MessageDetail>>> group;
    for (std::size_t i = at; i < std::min(at + kGroup, message_ids.size()); ++i) {
      // The lambda captures nothing on purpose: captures live in the lambda object, which is gone
      // at the end of each pass, before the tasks are awaited. The strings are copied into the
      // coroutine's own frame, and the Link outlives the join.
      auto one = [](const Link& lk, std::string f, std::string m) -> Task<std::optional<cache::MessageDetail>> {
        auto detail = co_await graph::get_message(lk, std::move(f), std::move(m));
        if (!detail) co_return std::nullopt;
        co_return std::move(*detail);
      };
      group.push_back(one(l, folder_id, message_ids[i]));
    }
    std::optional<cache::MessageDetail> none;
    auto done = co_await detail::join_all(std::move(group), none);
    for (auto& d : done)
      if (d) out.push_back(std::move(*d));
  }
  co_return out;
}

Job<std::string> Service::message_source(std::string, std::string message_id) {
  const Link l = link();
  http::Request request;
  request.url = url(l, "/me/messages/" + encode_segment(message_id) + "/$value");
  // send_with_retry puts in its own limit of 256 MiB only where max_body is 0, so setting it here
  // gives message sources their own limit.
  request.max_body = providers::MAX_MESSAGE_BYTES;
  auto answer = co_await send_with_retry(l, std::move(request));
  if (!answer) co_return fail(std::move(answer.error()));
  co_return std::move(answer->body);
}

Job<FetchedAttachment> Service::fetch_attachment(std::string, std::string message_id, std::string attachment_id) {
  const Link l = link();
  std::string attachment_url =
      url(l, "/me/messages/" + encode_segment(message_id) + "/attachments/" + encode_segment(attachment_id));
  auto answer = co_await get_json(l, std::move(attachment_url));
  if (!answer) co_return fail(std::move(answer.error()));
  using json::text_member;
  // A missing contentBytes is decoded as empty text. Text the decoder refuses fails the whole
  // fetch, so the user doesn't get a damaged file.
  auto data = providers::decode_base64_strict(text_member(*answer, "contentBytes").value_or(""));
  if (!data) co_return fail(std::move(data.error()));
  FetchedAttachment out{text_member(*answer, "name").value_or("attachment"),
                        text_member(*answer, "contentType").value_or("application/octet-stream"), std::move(*data)};
  co_return out;
}

// ---- changing messages ----

Job<void> Service::set_read(std::string, std::vector<std::string> ids, bool read) {
  const Link l = link();
  auto changed = co_await graph::set_read(l, ids, read);
  co_return changed;
}

Job<void> Service::set_flag(std::string, std::vector<std::string> ids, std::optional<std::uint8_t> color) {
  const Link l = link();
  auto changed = co_await graph::set_flags(l, ids, color);
  co_return changed;
}

Job<void> Service::move_messages(std::string, std::vector<std::string> ids, std::string dest_folder_id) {
  // Nothing to move counts as success, and no request is made.
  if (ids.empty()) co_return Result<void>{};
  const Link l = link();
  auto moved = co_await graph::move_messages(l, ids, dest_folder_id);
  co_return moved;
}

Job<void> Service::delete_messages(std::string, std::vector<std::string> ids) {
  if (ids.empty()) co_return Result<void>{};
  const Link l = link();
  // The function takes the list by reference, so it relies on ids being a by-value parameter that
  // stays in this coroutine's frame during the await.
  auto deleted = co_await graph::delete_messages(l, ids);
  co_return deleted;
}

// ---- folders ----

Job<cache::MessagePage> Service::search_messages(std::string folder_id, std::string query) {
  const Link l = link();
  auto page = co_await search_folder(l, std::move(folder_id), std::move(query));
  co_return page;
}

Job<void> Service::empty_folder(std::string folder_id) {
  const Link l = link();
  auto done = co_await graph::empty_folder(l, std::move(folder_id));
  co_return done;
}

Job<cache::Folder> Service::create_folder(std::string name, std::optional<std::string> parent_id) {
  const Link l = link();
  auto made = co_await graph::create_folder(l, std::move(name), std::move(parent_id));
  co_return made;
}

// ---- sending and drafts ----

Job<void> Service::send_message(core::OutgoingMessage message, std::optional<std::string>) {
  // The JSON is built before anything is sent, so a message that can't be turned into JSON fails
  // without leaving a trace in the mailbox. After that a reply takes several requests, while a new
  // mail goes out in one.
  auto body = message_json(message);
  if (!body) co_return fail(std::move(body.error()));
  const Link l = link();

  if (message.reply_to_message_id) {
    // createReply has Graph make a draft already tied to the original message's conversation; the
    // composed fields and the attachments are then added to that draft.
    std::string create_url = url(l, "/me/messages/" + encode_segment(*message.reply_to_message_id) + "/createReply");
    auto empty = json::Value::object();
    auto create_request = json_request("POST", std::move(create_url), empty);
    auto created = co_await send_with_retry(l, std::move(create_request));
    if (!created) co_return fail(std::move(created.error()));
    auto answer = json::parse(created->body);
    if (!answer) co_return fail(AppError::http(answer.error()));
    std::string new_id;
    if (answer->is_object()) {
      auto it = answer->find("id");
      if (it != answer->end() && it->is_string()) new_id = it->get_ref<const std::string&>();
    }
    // Without an id the requests below would have no draft to address, so the send ends here.
    if (new_id.empty()) co_return fail(AppError::message("createReply returned no id"));
    std::string reply = "/me/messages/" + encode_segment(new_id);

    auto patch = json_request("PATCH", url(l, reply), body->message);
    auto patched = co_await send_with_retry(l, std::move(patch));
    if (!patched) co_return fail(std::move(patched.error()));
    // The attachments are kept apart from body->message, so each needs its own POST. They go up
    // before the send, and any failure returns first, so a reply isn't sent with a file missing.
    for (const auto& attachment : body->attachments) {
      auto add = json_request("POST", url(l, reply + "/attachments"), attachment);
      auto added = co_await send_with_retry(l, std::move(add));
      if (!added) co_return fail(std::move(added.error()));
    }
    http::Request send;
    send.method = "POST";
    send.url = url(l, reply + "/send");
    auto sent = co_await send_with_retry(l, std::move(send));
    if (!sent) co_return fail(std::move(sent.error()));
    co_return Result<void>{};
  }

  json::Value mail = std::move(body->message);
  if (!body->attachments.empty()) {
    auto list = json::Value::array();
    for (auto& a : body->attachments) list.push_back(std::move(a));
    mail["attachments"] = std::move(list);
  }
  // The body becomes {"message": {..., "attachments": [...]}, "saveToSentItems": true}, with
  // "attachments" left out when there are none. Mail and files travel in a single request, so they
  // succeed or fail together.
  auto envelope = json::Value::object();
  envelope["message"] = std::move(mail);
  envelope["saveToSentItems"] = true;
  auto request = json_request("POST", url(l, "/me/sendMail"), envelope);
  auto sent = co_await send_with_retry(l, std::move(request));
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Result<void>{};
}

Job<std::string> Service::save_draft(core::OutgoingMessage message, std::string, std::optional<std::string> replace_id,
                                     std::optional<std::string>) {
  // Saves in one of three ways: over the draft named by replace_id, as a fresh reply draft, or as
  // a plain new draft. replace_id is looked at first, so a reply that already has a draft doesn't
  // get a second one.
  auto body = message_json(message);
  if (!body) co_return fail(std::move(body.error()));
  const Link l = link();

  if (replace_id) {
    std::string path = "/me/messages/" + encode_segment(*replace_id);
    auto patch = json_request("PATCH", url(l, path), body->message);
    auto patched = co_await send_with_retry(l, std::move(patch));
    if (!patched) co_return fail(std::move(patched.error()));
    // The old ids must be read before the upload; a later listing would hold the new attachments
    // too, and the removal below would delete them. With A and B on the draft and C new, it lists
    // A and B, uploads C, then deletes A and B.
    std::string list_url = url(l, path + "/attachments?$select=id");
    auto listed = co_await get_json(l, std::move(list_url));
    if (!listed) co_return fail(std::move(listed.error()));
    std::vector<std::string> old_ids;
    if (listed->is_object()) {
      auto value = listed->find("value");
      if (value != listed->end() && value->is_array())
        for (const auto& a : *value)
          if (auto id = answer_id(a)) old_ids.push_back(std::move(*id));
    }
    // The new attachments go up before the old ones are removed, so a failure part-way leaves
    // the draft with everything it had rather than with fewer attachments than either version.
    auto uploaded = co_await upload_attachments(l, path, body->attachments);
    if (!uploaded) co_return fail(std::move(uploaded.error()));
    for (const auto& id : old_ids) {
      http::Request del;
      del.method = "DELETE";
      del.url = url(l, path + "/attachments/" + encode_segment(id));
      auto deleted = co_await send_with_retry(l, std::move(del));
      if (!deleted) co_return fail(std::move(deleted.error()));
    }
    // The draft was changed in place, so the id the caller passed in still names it.
    co_return *replace_id;
  }

  std::string id;
  if (message.reply_to_message_id) {
    std::string reply_url = url(l, "/me/messages/" + encode_segment(*message.reply_to_message_id) + "/createReply");
    auto empty = json::Value::object();
    auto request = json_request("POST", std::move(reply_url), empty);
    auto created = co_await create(l, std::move(request), "createReply returned no id");
    if (!created) co_return fail(std::move(created.error()));
    id = std::move(*created);
    // The reply draft starts with what createReply filled in, so the composed fields need this
    // PATCH; the plain draft below carries them in its creating POST.
    auto patch = json_request("PATCH", url(l, "/me/messages/" + encode_segment(id)), body->message);
    auto patched = co_await send_with_retry(l, std::move(patch));
    if (!patched) co_return fail(std::move(patched.error()));
  } else {
    auto post = json_request("POST", url(l, "/me/messages"), body->message);
    auto created = co_await create(l, std::move(post), "Drafts returned no id");
    if (!created) co_return fail(std::move(created.error()));
    id = std::move(*created);
  }
  const std::string path = "/me/messages/" + encode_segment(id);
  auto uploaded = co_await upload_attachments(l, path, body->attachments);
  if (!uploaded) co_return fail(std::move(uploaded.error()));
  co_return id;
}

Job<void> Service::delete_draft(std::string, std::string draft_id, std::optional<std::string>) {
  const Link l = link();
  // A draft is an ordinary message to Graph, so the message deletion serves here with a list of
  // one. The list is a named local because it is passed by reference across the await.
  const std::vector<std::string> ids = {draft_id};
  auto removed = co_await graph::delete_messages(l, ids);
  co_return removed;
}

// ---- send-as addresses ----

Job<std::vector<cache::EmailAddress>> Service::send_addresses() {
  const Link l = link();
  // The graph:: is needed: inside the class the bare name finds this method, which takes no Link.
  co_return co_await graph::send_addresses(l);
}

// ---- watching ----

Job<void> Service::watch_inbox(const providers::InboxWatch& watch) {
  watch.log("Microsoft account: checking Inbox every 30s");
  const Link l = link();
  // Empty until the first poll, whose state only sets the starting point. If the polls read S1, S1
  // and S2, changed() is called once, after the third.
  std::optional<InboxState> last;
  while (!watch.is_stopped()) {
    auto state = co_await inbox_state(l);
    // One failed poll ends the watch with its error; starting again is left to the caller, and a
    // new watch begins with no remembered state.
    if (!state) co_return fail(std::move(state.error()));
    if (last && *last != *state) {
      watch.log("Microsoft account: Inbox changed");
      watch.changed();
    }
    last = std::move(*state);
    // A nap that answers false ends the loop just as is_stopped() does, and both count as success.
    if (!co_await watch.nap(watch.poll_every)) break;
  }
  co_return Result<void>{};
}

}  // namespace graph
