#include "commands/send_message.hpp"

#include <utility>

#include "core/account_list.hpp"
#include "graph/body.hpp"
#include "graph/provider.hpp"
#include "outgoing/build.hpp"
#include "providers/provider.hpp"
#include "smtp/send.hpp"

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

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

Task<Result<void>> send_imap(providers::ImapProvider& provider, const OutgoingMessage& message,
                             const std::optional<std::string>& sent_folder_id) {
  if (!provider.account.smtp) co_return fail(AppError::message("SMTP server not configured"));
  auto built = outgoing::build_message(provider.account, message, false);
  if (!built) co_return fail(std::move(built.error()));
  auto sent = co_await smtp::send(provider, *built);
  if (!sent) co_return sent;
  if (sent_folder_id) co_await smtp::file_sent_copy(provider, *sent_folder_id, *built);
  co_return Result<void>{};
}

Task<Result<void>> send_graph(providers::GraphProvider& provider, const OutgoingMessage& message,
                              const graph::Tuning& tuning) {
  auto body = graph::message_json(message);
  if (!body) co_return fail(std::move(body.error()));
  auto link = graph::link_for(provider, tuning);

  if (message.reply_to_message_id) {
    std::string create_url =
        graph::url(link, "/me/messages/" + graph::encode_segment(*message.reply_to_message_id) + "/createReply");
    auto empty = json::Value::object();
    auto create = graph::json_request("POST", std::move(create_url), empty);
    auto created = co_await graph::send_with_retry(link, std::move(create));
    if (!created) co_return fail(std::move(created.error()));
    auto answer = json::parse(created->body);
    if (!answer) co_return fail(AppError::http(answer.error()));
    std::string new_id;
    if (answer->is_object()) {
      auto it = answer->find("id");
      if (it != answer->end() && it->is_string()) new_id = it->get_ref<const std::string&>();
    }
    if (new_id.empty()) co_return fail(AppError::message("createReply returned no id"));
    std::string reply = "/me/messages/" + graph::encode_segment(new_id);

    auto patch = graph::json_request("PATCH", graph::url(link, reply), body->message);
    auto patched = co_await graph::send_with_retry(link, std::move(patch));
    if (!patched) co_return fail(std::move(patched.error()));
    for (const auto& attachment : body->attachments) {
      auto add = graph::json_request("POST", graph::url(link, reply + "/attachments"), attachment);
      auto added = co_await graph::send_with_retry(link, std::move(add));
      if (!added) co_return fail(std::move(added.error()));
    }
    http::Request send;
    send.method = "POST";
    send.url = graph::url(link, reply + "/send");
    auto sent = co_await graph::send_with_retry(link, std::move(send));
    if (!sent) co_return fail(std::move(sent.error()));
    co_return Result<void>{};
  }

  json::Value mail = std::move(body->message);
  if (!body->attachments.empty()) {
    auto list = json::Value::array();
    for (auto& a : body->attachments) list.push_back(std::move(a));
    mail["attachments"] = std::move(list);
  }
  auto envelope = json::Value::object();
  envelope["message"] = std::move(mail);
  envelope["saveToSentItems"] = true;
  auto request = graph::json_request("POST", graph::url(link, "/me/sendMail"), envelope);
  auto sent = co_await graph::send_with_retry(link, std::move(request));
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Result<void>{};
}

}  // namespace

bool skips_sent_copy(std::string_view host) {
  std::string h;
  for (char c : host) h += lower(c);
  while (!h.empty() && h.back() == '.') h.pop_back();
  for (auto suffix : NO_SENT_COPY_SUFFIXES) {
    if (h == suffix) return true;
    if (h.size() > suffix.size() && h.ends_with(suffix) && h[h.size() - suffix.size() - 1] == '.') return true;
  }
  return false;
}

Task<Result<void>> send_message(AppState& state, std::string account_id, OutgoingMessage message,
                                std::optional<std::string> sent_folder_id, graph::Tuning tuning) {
  auto account = co_await find_account(state, account_id);
  if (account) {
    std::optional<std::string> from;
    if (message.from) from = message.from->email;
    auto checked = check_from_address(*account, from);
    if (!checked) co_return fail(std::move(checked.error()));
    message.from = std::move(*checked);
    if (account->smtp && skips_sent_copy(account->smtp->host)) sent_folder_id.reset();
  }
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  if (auto* imap = (*provider)->imap()) co_return co_await send_imap(*imap, message, sent_folder_id);
  co_return co_await send_graph(*(*provider)->graph(), message, tuning);
}

platform::runtime::Task<Result<void>> send_message_command(SendMessageArgs args) {
  auto app = shared_state<AppState>();
  // Named here: g++ 12 frees a defaulted argument built inside the co_await twice.
  graph::Tuning tuning;
  co_return co_await send_message(*app, std::move(args.account_id), std::move(args.message),
                                  std::move(args.sent_folder_id), std::move(tuning));
}

}  // namespace commands
