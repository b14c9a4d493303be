#include "commands/drafts.hpp"

#include <iostream>
#include <utility>

#include "core/account_list.hpp"
#include "graph/body.hpp"
#include "graph/provider.hpp"
#include "imap/drafts.hpp"
#include "outgoing/build.hpp"
#include "providers/provider.hpp"

namespace commands {

using core::AppError;
using core::AppState;
using core::OutgoingMessage;
using core::Result;
using core::check_from_address;
using core::fail;
using core::find_account;
using providers::provider_for_account;

namespace json = platform::json;
namespace http = platform::http;
template <class T>
using Task = boost::asio::awaitable<T>;

namespace {

// The `id` member of a JSON answer, or none.
std::optional<std::string> answer_id(const json::Value& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("id");
  if (it == answer.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get_ref<const std::string&>();
}

// POSTs the request and reads its answer's id; `missing` is the error when it has none.
Task<Result<std::string>> create(const graph::Link& link, http::Request request, std::string_view missing) {
  auto created = co_await graph::send_with_retry(link, std::move(request));
  if (!created) co_return fail(std::move(created.error()));
  auto answer = json::parse(created->body);
  if (!answer) co_return fail(AppError::http(answer.error()));
  auto id = answer_id(*answer);
  if (!id) co_return fail(AppError::message(std::string(missing)));
  co_return std::move(*id);
}

std::string attachment_name(const json::Value& a) {
  auto it = a.is_object() ? a.find("name") : a.end();
  return it != a.end() && it->is_string() ? it->get_ref<const std::string&>() : std::string("an attachment");
}

// Uploads the attachments in order. On a failure, says which ones the draft is missing, so
// nothing the user attached goes without a word.
Task<Result<void>> upload_attachments(const graph::Link& link, const std::string& draft_path,
                                      const std::vector<json::Value>& attachments) {
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    auto post = graph::json_request("POST", graph::url(link, draft_path + "/attachments"), attachments[i]);
    auto added = co_await graph::send_with_retry(link, std::move(post));
    if (added) continue;
    std::string missing;
    for (std::size_t j = i; j < attachments.size(); ++j)
      missing += (missing.empty() ? "" : ", ") + attachment_name(attachments[j]);
    co_return fail(AppError::message("The draft was saved without " + missing + ": " + added.error().to_string()));
  }
  co_return Result<void>{};
}

Task<Result<std::string>> save_graph(providers::GraphProvider& provider, const OutgoingMessage& message,
                                     const std::optional<std::string>& replace_id, const graph::Tuning& tuning) {
  auto body = graph::message_json(message);
  if (!body) co_return fail(std::move(body.error()));
  auto link = graph::link_for(provider, tuning);

  if (replace_id) {
    std::string path = "/me/messages/" + graph::encode_segment(*replace_id);
    auto patch = graph::json_request("PATCH", graph::url(link, path), body->message);
    auto patched = co_await graph::send_with_retry(link, std::move(patch));
    if (!patched) co_return fail(std::move(patched.error()));
    std::string list_url = graph::url(link, path + "/attachments?$select=id");
    auto listed = co_await graph::get_json(link, std::move(list_url));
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
    auto uploaded = co_await upload_attachments(link, path, body->attachments);
    if (!uploaded) co_return fail(std::move(uploaded.error()));
    for (const auto& id : old_ids) {
      http::Request del;
      del.method = "DELETE";
      del.url = graph::url(link, path + "/attachments/" + graph::encode_segment(id));
      auto deleted = co_await graph::send_with_retry(link, std::move(del));
      if (!deleted) co_return fail(std::move(deleted.error()));
    }
    co_return *replace_id;
  }

  std::string id;
  if (message.reply_to_message_id) {
    std::string reply_url =
        graph::url(link, "/me/messages/" + graph::encode_segment(*message.reply_to_message_id) + "/createReply");
    auto empty = json::Value::object();
    auto request = graph::json_request("POST", std::move(reply_url), empty);
    auto created = co_await create(link, std::move(request), "createReply returned no id");
    if (!created) co_return fail(std::move(created.error()));
    id = std::move(*created);
    auto patch = graph::json_request("PATCH", graph::url(link, "/me/messages/" + graph::encode_segment(id)), body->message);
    auto patched = co_await graph::send_with_retry(link, std::move(patch));
    if (!patched) co_return fail(std::move(patched.error()));
  } else {
    auto post = graph::json_request("POST", graph::url(link, "/me/messages"), body->message);
    auto created = co_await create(link, std::move(post), "Drafts returned no id");
    if (!created) co_return fail(std::move(created.error()));
    id = std::move(*created);
  }
  const std::string path = "/me/messages/" + graph::encode_segment(id);
  auto uploaded = co_await upload_attachments(link, path, body->attachments);
  if (!uploaded) co_return fail(std::move(uploaded.error()));
  co_return id;
}

Task<Result<std::string>> save_imap(providers::ImapProvider& provider, const OutgoingMessage& message,
                                    const std::string& folder, const std::optional<std::string>& replace_id,
                                    const std::optional<std::string>& trash) {
  auto built = outgoing::build_message(provider.account, message, true);
  if (!built) co_return fail(std::move(built.error()));
  const std::optional<std::string> message_id = built->header("Message-ID");
  const std::string bytes = built->formatted();

  std::string uid;
  {
    auto held = co_await imap::session(provider, provider.slot_a);
    if (!held) co_return fail(std::move(held.error()));
    auto first = co_await imap::append_draft(imap::touch_slot(provider, *held), folder, bytes, message_id);
    if (first) {
      uid = std::move(*first);
    } else {
      if (!first.error().is_connection_level()) co_return fail(std::move(first.error()));
      auto again = co_await imap::reconnect(provider, *held);
      if (!again) co_return fail(std::move(again.error()));
      auto& session = imap::touch_slot(provider, *held);
      // The first APPEND may have been stored before its answer was lost: file no second copy.
      std::optional<std::string> stored;
      if (message_id) {
        auto found = co_await imap::find_draft(session, folder, *message_id);
        if (found) stored = std::move(*found);
      }
      if (stored) {
        uid = std::move(*stored);
      } else {
        auto second = co_await imap::append_draft(session, folder, bytes, message_id);
        if (!second) {
          if (second.error().is_connection_level()) (*held)->broken->store(true);
          co_return fail(std::move(second.error()));
        }
        uid = std::move(*second);
      }
    }
  }  // slot A is given back before the replaced draft is removed

  if (replace_id && *replace_id != uid) {
    auto removed = co_await imap::delete_draft(provider, trash, folder, *replace_id);
    if (!removed)
      std::cerr << "[draft] " << provider.account.email
                << ": couldn't remove the previous draft: " << removed.error().to_string() << "\n";
  }
  co_return uid;
}

}  // namespace

Task<Result<std::string>> save_draft(AppState& state, std::string account_id, OutgoingMessage message,
                                     std::string drafts_folder_id, std::optional<std::string> replace_id,
                                     std::optional<std::string> trash_folder_id, graph::Tuning tuning) {
  auto account = co_await find_account(state, account_id);
  if (account) {
    std::optional<std::string> from;
    if (message.from) from = message.from->email;
    auto checked = check_from_address(*account, from);
    if (!checked) co_return fail(std::move(checked.error()));
    message.from = std::move(*checked);
  }
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  if (auto* imap = (*provider)->imap()) {
    auto saved = co_await save_imap(*imap, message, drafts_folder_id, replace_id, trash_folder_id);
    co_return saved;
  }
  auto saved = co_await save_graph(*(*provider)->graph(), message, replace_id, tuning);
  co_return saved;
}

Task<Result<void>> delete_draft(AppState& state, std::string account_id, std::string drafts_folder_id,
                                std::string draft_id, std::optional<std::string> trash_folder_id,
                                graph::Tuning tuning) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  if (auto* imap = (*provider)->imap()) {
    auto removed = co_await imap::delete_draft(*imap, trash_folder_id, drafts_folder_id, draft_id);
    co_return removed;
  }
  auto link = graph::link_for(*(*provider)->graph(), std::move(tuning));
  const std::vector<std::string> ids = {draft_id};
  auto removed = co_await graph::delete_messages(link, ids);
  co_return removed;
}

// The tuning is a named local in each: g++ 12 frees a defaulted argument built inside the
// co_await twice.

platform::runtime::Task<Result<platform::json::Value>> save_draft_command(SaveDraftArgs args) {
  auto app = shared_state<AppState>();
  graph::Tuning tuning;
  auto id = co_await save_draft(*app, std::move(args.account_id), std::move(args.message),
                                std::move(args.drafts_folder_id), std::move(args.replace_id),
                                std::move(args.trash_folder_id), std::move(tuning));
  if (!id) co_return fail(std::move(id.error()));
  co_return platform::json::Value(std::move(*id));
}

platform::runtime::Task<Result<void>> delete_draft_command(DeleteDraftArgs args) {
  auto app = shared_state<AppState>();
  graph::Tuning tuning;
  co_return co_await delete_draft(*app, std::move(args.account_id), std::move(args.drafts_folder_id),
                                  std::move(args.draft_id), std::move(args.trash_folder_id), std::move(tuning));
}

}  // namespace commands
