#pragma once
// The mail service of a "microsoft" account: Microsoft Graph through the account's request layer
// (its HTTP client, its 4 request permits, its token source and its tuning) and its once-set map
// of well-known folders.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/folders.hpp"
#include "graph/request.hpp"
#include "oauth/oauth.hpp"
#include "platform/http/http.hpp"
#include "providers/provider.hpp"
#include "providers/service.hpp"

namespace graph {

class Service final : public providers::MailService {
public:
  // `tuning` is what the request layer runs with: the real service unless a test points it at a
  // fake. It never changes for the service's life.
  Service(oauth::TokenSource token_source, platform::http::Client client, Tuning tuning = {});
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The service of an account: the Microsoft configuration for msClientId (empty when the record
  // has none) and msTenant ("common" when absent), a token source under the account id, and a
  // fresh HTTP client with the default settings (built-in roots, pooling).
  static std::shared_ptr<Service> for_account(const core::AccountConfig& account, Tuning tuning = {});

  // The service's share of the request layer; the service must outlive every call made with it.
  Link link();

  oauth::TokenSource token_source;
  platform::http::Client client;  // no overall limit; reused for every request of the account
  providers::WellKnownFolders well_known_folders;
  // At most 4 Graph attempts of one account on the wire; held until the response head arrives.
  platform::runtime::Semaphore request_permits{REQUEST_PERMITS};
  const Tuning tuning;

  providers::Task<cache::MessagePage> list_messages(std::string folder_id, std::uint32_t offset, std::uint32_t limit,
                                                    std::optional<cache::MessagePage> cached) override;
  bool refreshes_cached_page() const override { return false; }
  providers::Task<std::vector<cache::Folder>> list_folders(std::function<void()> logged_in) override;
  boost::asio::awaitable<void> ready_listing() override;
  providers::Task<std::string> inbox_id() override;
  std::optional<std::string> known_inbox_id() const override { return std::nullopt; }
  providers::Task<providers::FolderCounts> folder_counts(std::string folder_id) override;

  providers::Task<cache::MessageDetail> get_message(std::string folder_id, std::string message_id) override;
  providers::Task<std::vector<cache::MessageDetail>> prefetch_messages(std::string folder_id,
                                                                       std::vector<std::string> message_ids) override;
  providers::Task<std::string> message_source(std::string folder_id, std::string message_id) override;
  providers::Task<providers::FetchedAttachment> fetch_attachment(std::string folder_id, std::string message_id,
                                                                 std::string attachment_id) override;

  providers::Task<void> set_read(std::string folder_id, std::vector<std::string> ids, bool read) override;
  providers::Task<void> set_flag(std::string folder_id, std::vector<std::string> ids,
                                 std::optional<std::uint8_t> color) override;
  providers::Task<void> move_messages(std::string folder_id, std::vector<std::string> ids,
                                      std::string dest_folder_id) override;
  providers::Task<void> delete_messages(std::string folder_id, std::vector<std::string> ids) override;

  providers::Task<cache::MessagePage> search_messages(std::string folder_id, std::string query) override;
  providers::Task<void> empty_folder(std::string folder_id) override;
  providers::Task<cache::Folder> create_folder(std::string name, std::optional<std::string> parent_id) override;

  // Graph keeps the sent copy itself: `sent_folder_id` is not used. A reply is created from the
  // message it answers (createReply), then filled in and sent.
  providers::Task<void> send_message(core::OutgoingMessage message, std::optional<std::string> sent_folder_id) override;
  bool files_own_sent_copy() const override { return true; }
  // Created once, then updated in place: the id stays the same from save to save.
  providers::Task<std::string> save_draft(core::OutgoingMessage message, std::string drafts_folder_id,
                                          std::optional<std::string> replace_id,
                                          std::optional<std::string> trash_folder_id) override;
  providers::Task<void> delete_draft(std::string drafts_folder_id, std::string draft_id,
                                     std::optional<std::string> trash_folder_id) override;

  providers::Task<std::vector<cache::EmailAddress>> send_addresses() override;

  // Polls the inbox's snapshot every `poll_every`; a snapshot unlike the one before is a change.
  providers::Task<void> watch_inbox(const providers::InboxWatch& watch) override;
};

// The Microsoft tenant of an account: msTenant, or "common".
std::string tenant(const core::AccountConfig& account);

// The account's role map: kept in `cell` once a round of look-ups found at least one folder and
// reused from then on; a round that found none keeps nothing, so the next call asks again. One
// round at a time: a second caller waits, then uses what the first kept.
Task<RoleMap> folder_roles(const Link& link, providers::WellKnownFolders& cell);

// The account's folders with the roles of its well-known folders (looked up once per cell).
Task<core::Result<std::vector<cache::Folder>>> list_folders(const Link& link, providers::WellKnownFolders& cell);

// The further addresses of the signed-in user: the "smtp:" entries of the directory entry.
Task<core::Result<std::vector<cache::EmailAddress>>> send_addresses(const Link& link);
// The rule over a directory entry ("SMTP:" in capitals is the primary address, left out).
std::vector<cache::EmailAddress> proxy_addresses(const platform::json::Value& entry);

}  // namespace graph
