/*
 * Serves the requests of the reader: an opened message, its read-ahead, the raw source and single
 * attachments. A command takes the shared state and calls a plain function, which gets the
 * account's provider from provider_for_account and awaits one call on it. The first error ends the
 * chain and goes back to the caller, so nothing is converted unless the fetch succeeded.
 * attachment_data and calendar_invite share account_attachment and differ in how they turn its
 * bytes into JSON.
 */
#include "commands/reading.hpp"

#include <utility>

#include "commands/message_detail.hpp"
#include "invite/invite.hpp"
#include "mime/view.hpp"
#include "platform/mime/text.hpp"
#include "providers/provider.hpp"
#include "services/cache.hpp"

namespace commands {

using core::AppError;
using core::AppState;
using core::fail;
using core::Result;
using services::provider_for_account;

// The type the header declares these functions with. An unqualified Task in this namespace means
// this alias, so the commands write platform::runtime::Task in full.
template <class T>
using Task = boost::asio::awaitable<T>;

namespace {

// Turns a message source into text with LF line ends. The limit and the counts in the note are in
// source bytes, since n is taken before decoding can change the length: a source of 2,097,162
// bytes is cut at 2,097,152 and its note says 10 more bytes.
std::string raw_text(std::string_view source) {
  std::size_t n = source.size();
  // Cutting before decoding bounds the work on a huge message. The cut may fall inside a
  // multi-byte character, which lossy decoding takes without failing.
  std::string text = platform::mime::utf8_lossy(source.substr(0, std::min(n, RAW_MESSAGE_LIMIT)));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only when an LF follows, so "a\r\nb" becomes "a\nb", while a lone CR, or one that
    // ends the text, is kept. The bounds test has to come before the look ahead.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  if (n > RAW_MESSAGE_LIMIT)
    out += "\n\n[\u2026 " + std::to_string(n - RAW_MESSAGE_LIMIT) + " more bytes not shown, of " + std::to_string(n) +
           " in all]\n";
  return out;
}

}  // namespace

// One attachment of a message of an account of the list.
Task<Result<providers::FetchedAttachment>> account_attachment(AppState& state, std::string account_id,
                                                              std::string folder_id, std::string message_id,
                                                              std::string attachment_id) {
  auto provider = co_await provider_for_account(state, std::move(account_id));
  if (!provider) co_return fail(std::move(provider.error()));
  auto fetched =
      co_await (*provider)->fetch_attachment(std::move(folder_id), std::move(message_id), std::move(attachment_id));
  co_return fetched;
}

Task<Result<cache::MessageDetail>> get_message(AppState& state, std::string account_id, std::string folder_id,
                                               std::string message_id) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  auto detail = co_await (*provider)->get_message(std::move(folder_id), std::move(message_id));
  co_return detail;
}

Task<Result<std::vector<cache::MessageDetail>>> prefetch_messages(AppState& state, std::string account_id,
                                                                  std::string folder_id,
                                                                  std::vector<std::string> message_ids) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  // Tested after the provider lookup, so an account whose provider cannot be had fails even when
  // no ids are given. Otherwise an empty list answers at once, without a call to the provider.
  if (message_ids.empty()) co_return std::vector<cache::MessageDetail>{};
  auto details = co_await (*provider)->prefetch_messages(std::move(folder_id), std::move(message_ids));
  co_return details;
}

Task<Result<std::string>> raw_message(AppState& state, std::string account_id, std::string folder_id,
                                      std::string message_id) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  auto source = co_await (*provider)->message_source(std::move(folder_id), std::move(message_id));
  if (!source) co_return fail(std::move(source.error()));
  co_return raw_text(*source);
}

Task<Result<platform::json::Value>> attachment_data(AppState& state, std::string account_id, std::string folder_id,
                                                    std::string message_id, std::string attachment_id) {
  auto fetched = co_await account_attachment(state, std::move(account_id), std::move(folder_id), std::move(message_id),
                                             std::move(attachment_id));
  if (!fetched) co_return fail(std::move(fetched.error()));
  platform::json::Value out = platform::json::Value::object();
  out["name"] = std::move(fetched->name);
  out["mimeType"] = std::move(fetched->mime_type);
  // Attachment bytes need not be valid UTF-8, so they go into the JSON string as base64: the three
  // bytes "abc" become "YWJj".
  out["data"] = mime::base64(fetched->data);
  co_return out;
}

Task<Result<platform::json::Value>> calendar_invite(AppState& state, std::string account_id, std::string folder_id,
                                                    std::string message_id, std::string attachment_id) {
  auto fetched = co_await account_attachment(state, std::move(account_id), std::move(folder_id), std::move(message_id),
                                             std::move(attachment_id));
  if (!fetched) co_return fail(std::move(fetched.error()));
  // Invalid bytes are replaced rather than refused, so an invitation in another charset still
  // reaches the parser.
  std::string text = platform::mime::utf8_lossy(fetched->data);
  co_return invite::to_json(invite::parse(text));
}

platform::runtime::Task<Result<std::string>> get_message_command(MessageArgs args) {
  auto app = shared_state<AppState>();
  auto detail =
      co_await get_message(*app, std::move(args.account_id), std::move(args.folder_id), std::move(args.message_id));
  if (!detail) co_return fail(std::move(detail.error()));
  // Already JSON text, written from the record without a json::Value in between.
  co_return write_message_detail(*detail);
}

platform::runtime::Task<Result<std::string>> prefetch_messages_command(MessagesArgs args) {
  auto app = shared_state<AppState>();
  auto details = co_await prefetch_messages(*app, std::move(args.account_id), std::move(args.folder_id),
                                            std::move(args.message_ids));
  if (!details) co_return fail(std::move(details.error()));
  co_return write_message_details(*details);
}

platform::runtime::Task<Result<platform::json::Value>> raw_message_command(MessageArgs args) {
  auto app = shared_state<AppState>();
  auto text =
      co_await raw_message(*app, std::move(args.account_id), std::move(args.folder_id), std::move(args.message_id));
  if (!text) co_return fail(std::move(text.error()));
  // Wrapped in a Value because the source is plain text that must become a JSON string; the
  // strings of the two commands above are finished JSON.
  co_return platform::json::Value(std::move(*text));
}

platform::runtime::Task<Result<platform::json::Value>> attachment_data_command(AttachmentArgs args) {
  auto app = shared_state<AppState>();
  co_return co_await attachment_data(*app, std::move(args.account_id), std::move(args.folder_id),
                                     std::move(args.message_id), std::move(args.attachment_id));
}

platform::runtime::Task<Result<platform::json::Value>> calendar_invite_command(AttachmentArgs args) {
  auto app = shared_state<AppState>();
  co_return co_await calendar_invite(*app, std::move(args.account_id), std::move(args.folder_id),
                                     std::move(args.message_id), std::move(args.attachment_id));
}

}  // namespace commands
