#pragma once
// The mail service of an "icloud", "gmail" or "imap" account: IMAP on the account's two pooled
// sessions (slot A for the reader and every change, slot B for folder lists, counts and
// read-ahead) under the pool's retry-once rule, and SMTP for sending, with the sent copy filed
// over IMAP. The connection state (account copy, token source, slots) is the ImapProvider base.
#include <array>
#include <string_view>

#include "oauth/google.hpp"
#include "providers/provider.hpp"
#include "providers/service.hpp"

namespace imap {

// SMTP hosts whose service files the sent copy itself: Google's two consumer mail domains and
// Microsoft's business and consumer mail domains. Matched as byte suffixes of the host.
inline constexpr std::array<std::string_view, 4> NO_SENT_COPY_SUFFIXES = {"gmail.com", "googlemail.com",
                                                                          "office365.com", "outlook.com"};

// Whether the SMTP host belongs to one of those services: a whole-label suffix match, without
// regard to letter case ("smtp.gmail.com" yes, "notgmail.com" no).
bool skips_sent_copy(std::string_view host);

class Service final : public providers::MailService, public providers::ImapProvider {
public:
  explicit Service(core::AccountConfig account, providers::ImapTimings timings = {});

  providers::Task<cache::MessagePage> list_messages(std::string folder_id, std::uint32_t offset, std::uint32_t limit,
                                                    std::optional<cache::MessagePage> cached) override;
  bool refreshes_cached_page() const override { return true; }
  providers::Task<std::vector<cache::Folder>> list_folders(std::function<void()> logged_in) override;
  boost::asio::awaitable<void> ready_listing() override;
  providers::Task<std::string> inbox_id() override;
  std::optional<std::string> known_inbox_id() const override { return std::string("INBOX"); }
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

  // Files no copy when the SMTP host's service keeps its own (skips_sent_copy).
  providers::Task<void> send_message(core::OutgoingMessage message, std::optional<std::string> sent_folder_id) override;
  bool files_own_sent_copy() const override;
  providers::Task<std::string> save_draft(core::OutgoingMessage message, std::string drafts_folder_id,
                                          std::optional<std::string> replace_id,
                                          std::optional<std::string> trash_folder_id) override;
  providers::Task<void> delete_draft(std::string drafts_folder_id, std::string draft_id,
                                     std::optional<std::string> trash_folder_id) override;

  // Gmail signed in with Google: its send-as settings; other accounts keep no list.
  providers::Task<std::vector<cache::EmailAddress>> send_addresses() override;

  // Where Gmail's API is asked; tests point it at a loopback fake.
  oauth::GmailSettings gmail;

  // IDLE on a connection of its own when the server has it, else a re-SELECT every
  // `reselect_every`; a change of the inbox's EXISTS or UIDNEXT is reported.
  providers::Task<void> watch_inbox(const providers::InboxWatch& watch) override;
};

}  // namespace imap
