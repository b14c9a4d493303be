#include "commands/reading.hpp"

#include <utility>

#include "graph/join.hpp"
#include "graph/message.hpp"
#include "graph/provider.hpp"
#include "imap/fetch.hpp"
#include "invite/invite.hpp"
#include "commands/message_detail.hpp"
#include "mime/view.hpp"
#include "platform/mime/text.hpp"
#include "providers/attachment.hpp"
#include "providers/provider.hpp"

namespace commands {

using core::AppError;
using core::AppState;
using core::Result;
using core::fail;
using providers::provider_for_account;

template <class T>
using Task = boost::asio::awaitable<T>;

namespace {

cache::MessageDetail detail_of(const preview::ParsedMessage& parsed, std::string message_id, std::string folder_id,
                               const imap::FetchedMessage& fetched) {
  auto summary = mime::message_view(parsed, std::move(message_id), std::move(folder_id), fetched.unread, fetched.color);
  return mime::inline_parts(parsed, std::move(summary));
}

std::string raw_text(std::string_view source) {
  std::size_t n = source.size();
  std::string text = platform::mime::utf8_lossy(source.substr(0, std::min(n, RAW_MESSAGE_LIMIT)));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  if (n > RAW_MESSAGE_LIMIT)
    out += "\n\n[\u2026 " + std::to_string(n - RAW_MESSAGE_LIMIT) + " more bytes not shown, of " + std::to_string(n) +
           " in all]\n";
  return out;
}

}  // namespace

Task<Result<cache::MessageDetail>> get_message(AppState& state, std::string account_id, std::string folder_id,
                                               std::string message_id, graph::Tuning tuning) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  if (auto* imap = (*provider)->imap()) {
    auto fetched = co_await imap::fetch_message(*imap, folder_id, message_id);
    if (!fetched) co_return fail(std::move(fetched.error()));
    auto parsed = preview::parse_message(fetched->source);
    if (!parsed) co_return fail(AppError::message("Could not parse message"));
    co_return detail_of(*parsed, std::move(message_id), std::move(folder_id), *fetched);
  }
  auto link = graph::link_for(*(*provider)->graph(), std::move(tuning));
  auto detail = co_await graph::get_message(link, std::move(folder_id), std::move(message_id));
  co_return detail;
}

Task<Result<std::vector<cache::MessageDetail>>> prefetch_messages(AppState& state, std::string account_id,
                                                                 std::string folder_id,
                                                                 std::vector<std::string> message_ids,
                                                                 graph::Tuning tuning) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  std::vector<cache::MessageDetail> out;
  if (message_ids.empty()) co_return out;
  if (auto* imap = (*provider)->imap()) {
    auto details = co_await imap::prefetch(*imap, std::move(folder_id), std::move(message_ids));
    co_return details;
  }
  auto link = graph::link_for(*(*provider)->graph(), std::move(tuning));
  constexpr std::size_t kGroup = 4;
  for (std::size_t at = 0; at < message_ids.size(); at += kGroup) {
    std::vector<Task<std::optional<cache::MessageDetail>>> group;
    for (std::size_t i = at; i < std::min(at + kGroup, message_ids.size()); ++i) {
      auto one = [](const graph::Link& l, std::string f, std::string m) -> Task<std::optional<cache::MessageDetail>> {
        auto detail = co_await graph::get_message(l, std::move(f), std::move(m));
        if (!detail) co_return std::nullopt;
        co_return std::move(*detail);
      };
      group.push_back(one(link, folder_id, message_ids[i]));
    }
    std::optional<cache::MessageDetail> none;
    auto done = co_await graph::detail::join_all(std::move(group), none);
    for (auto& d : done)
      if (d) out.push_back(std::move(*d));
  }
  co_return out;
}

Task<Result<std::string>> raw_message(AppState& state, std::string account_id, std::string folder_id,
                                      std::string message_id, graph::Tuning tuning) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  if (auto* imap = (*provider)->imap()) {
    auto fetched = co_await imap::fetch_message(*imap, std::move(folder_id), std::move(message_id));
    if (!fetched) co_return fail(std::move(fetched.error()));
    co_return raw_text(fetched->source);
  }
  auto link = graph::link_for(*(*provider)->graph(), std::move(tuning));
  platform::http::Request request;
  request.url = graph::url(link, "/me/messages/" + graph::encode_segment(message_id) + "/$value");
  request.max_body = imap::MAX_MESSAGE_BYTES;
  auto answer = co_await graph::send_with_retry(link, std::move(request));
  if (!answer) co_return fail(std::move(answer.error()));
  co_return raw_text(answer->body);
}

Task<Result<platform::json::Value>> attachment_data(AppState& state, std::string account_id, std::string folder_id,
                                                   std::string message_id, std::string attachment_id,
                                                   graph::Tuning tuning) {
  auto fetched = co_await providers::fetch_account_attachment(state, std::move(account_id), std::move(folder_id),
                                                              std::move(message_id), std::move(attachment_id),
                                                              std::move(tuning));
  if (!fetched) co_return fail(std::move(fetched.error()));
  platform::json::Value out = platform::json::Value::object();
  out["name"] = std::move(fetched->name);
  out["mimeType"] = std::move(fetched->mime_type);
  out["data"] = mime::base64(fetched->data);
  co_return out;
}

Task<Result<platform::json::Value>> calendar_invite(AppState& state, std::string account_id, std::string folder_id,
                                                   std::string message_id, std::string attachment_id,
                                                   graph::Tuning tuning) {
  auto fetched = co_await providers::fetch_account_attachment(state, std::move(account_id), std::move(folder_id),
                                                              std::move(message_id), std::move(attachment_id),
                                                              std::move(tuning));
  if (!fetched) co_return fail(std::move(fetched.error()));
  std::string text = platform::mime::utf8_lossy(fetched->data);
  co_return invite::to_json(invite::parse(text));
}

// The tuning is a named local in each: g++ 12 frees a defaulted argument built inside the
// co_await twice.

platform::runtime::Task<Result<std::string>> get_message_command(MessageArgs args) {
  auto app = shared_state<AppState>();
  graph::Tuning tuning;
  auto detail = co_await get_message(*app, std::move(args.account_id), std::move(args.folder_id),
                                     std::move(args.message_id), std::move(tuning));
  if (!detail) co_return fail(std::move(detail.error()));
  co_return write_message_detail(*detail);
}

platform::runtime::Task<Result<std::string>> prefetch_messages_command(MessagesArgs args) {
  auto app = shared_state<AppState>();
  graph::Tuning tuning;
  auto details = co_await prefetch_messages(*app, std::move(args.account_id), std::move(args.folder_id),
                                            std::move(args.message_ids), std::move(tuning));
  if (!details) co_return fail(std::move(details.error()));
  co_return write_message_details(*details);
}

platform::runtime::Task<Result<platform::json::Value>> raw_message_command(MessageArgs args) {
  auto app = shared_state<AppState>();
  graph::Tuning tuning;
  auto text = co_await raw_message(*app, std::move(args.account_id), std::move(args.folder_id),
                                   std::move(args.message_id), std::move(tuning));
  if (!text) co_return fail(std::move(text.error()));
  co_return platform::json::Value(std::move(*text));
}

platform::runtime::Task<Result<platform::json::Value>> attachment_data_command(AttachmentArgs args) {
  auto app = shared_state<AppState>();
  graph::Tuning tuning;
  co_return co_await attachment_data(*app, std::move(args.account_id), std::move(args.folder_id),
                                     std::move(args.message_id), std::move(args.attachment_id), std::move(tuning));
}

platform::runtime::Task<Result<platform::json::Value>> calendar_invite_command(AttachmentArgs args) {
  auto app = shared_state<AppState>();
  graph::Tuning tuning;
  co_return co_await calendar_invite(*app, std::move(args.account_id), std::move(args.folder_id),
                                     std::move(args.message_id), std::move(args.attachment_id), std::move(tuning));
}

}  // namespace commands
