#pragma once
// What the commands and the watchers ask of an account's mail service, whichever kind serves it:
// imap::Service (IMAP for mail, SMTP for sending) or graph::Service (Microsoft Graph). Commands
// get the account's service from the provider cache and call it; they never look at its kind.
//
//   auto service = co_await services::provider_for_account(state, account_id);
//   if (!service) co_return core::fail(service.error());
//   auto done = co_await (*service)->set_read(folder_id, ids, true);
//
// Message and folder ids are the service's own: UIDs and mailbox names over IMAP, Graph ids
// over Graph. An empty id list sends nothing and succeeds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cache/records.hpp"
#include "core/error.hpp"
#include "core/outgoing.hpp"

namespace providers {

template <typename T>
using Task = boost::asio::awaitable<core::Result<T>>;

// Whole messages are held in memory while they are read; a larger one is refused.
inline constexpr std::uint64_t MAX_MESSAGE_BYTES = 64ull << 20;

// One attachment of a received message, by the id the reader showed for it.
struct FetchedAttachment {
  std::string name;
  std::string mime_type;
  std::string data;
};

struct FolderCounts {
  std::uint32_t total = 0;
  std::uint32_t unread = 0;
};

// What a watcher lends a service's inbox watch: its stop flag, its sleeps, where a change is
// reported, its log, and its limits.
struct InboxWatch {
  const std::atomic<bool>* stopped = nullptr;
  // Sleeps this long; false as soon as the watch is stopped.
  std::function<boost::asio::awaitable<bool>(std::chrono::milliseconds)> nap;
  std::function<void()> changed;
  std::function<void(const std::string&)> log;
  // IDLE is ended and entered again after `idle`; a server silent for `idle_read_limit` is gone.
  std::chrono::milliseconds idle{1'500'000};
  std::chrono::milliseconds idle_read_limit{1'560'000};
  std::chrono::milliseconds reselect_every{60'000};  // an IMAP server without IDLE
  std::chrono::milliseconds poll_every{30'000};      // a Microsoft inbox

  bool is_stopped() const { return stopped && stopped->load(); }
};

class MailService {
public:
  virtual ~MailService() = default;

  // ---- listing ----

  // One page of a folder, newest first. `cached` is the folder's cached first page, which a
  // service that refreshes_cached_page() brings up to date instead of fetching it again.
  virtual Task<cache::MessagePage> list_messages(std::string folder_id, std::uint32_t offset, std::uint32_t limit,
                                                 std::optional<cache::MessagePage> cached) = 0;
  // True when a first page is refreshed from the cached one; callers then ask for at least as
  // many messages as it holds, so a refresh never shrinks it.
  virtual bool refreshes_cached_page() const = 0;
  // The account's folders in the service's order. `logged_in`, when given, runs once the
  // connection for the listing has shown that the account's login works.
  virtual Task<std::vector<cache::Folder>> list_folders(std::function<void()> logged_in) = 0;
  // Readies the connection a first page will be listed on; errors are left to that listing.
  virtual boost::asio::awaitable<void> ready_listing() = 0;
  // The inbox folder's id, and a folder's message counts.
  virtual Task<std::string> inbox_id() = 0;
  // The inbox's id when the service knows it without asking the server (IMAP's INBOX); none when
  // only the server can say. A folder list may still spell it otherwise.
  virtual std::optional<std::string> known_inbox_id() const = 0;
  virtual Task<FolderCounts> folder_counts(std::string folder_id) = 0;

  // ---- reading ----

  virtual Task<cache::MessageDetail> get_message(std::string folder_id, std::string message_id) = 0;
  // The details that could be fetched for read-ahead; a message that fails alone is left out.
  virtual Task<std::vector<cache::MessageDetail>> prefetch_messages(std::string folder_id,
                                                                    std::vector<std::string> message_ids) = 0;
  // The message as the server keeps it (the Internet message bytes).
  virtual Task<std::string> message_source(std::string folder_id, std::string message_id) = 0;
  virtual Task<FetchedAttachment> fetch_attachment(std::string folder_id, std::string message_id,
                                                   std::string attachment_id) = 0;

  // ---- changing messages ----

  virtual Task<void> set_read(std::string folder_id, std::vector<std::string> ids, bool read) = 0;
  // Flags with the colour (index 0-6), or clears the flag (none).
  virtual Task<void> set_flag(std::string folder_id, std::vector<std::string> ids,
                              std::optional<std::uint8_t> color) = 0;
  virtual Task<void> move_messages(std::string folder_id, std::vector<std::string> ids, std::string dest_folder_id) = 0;
  // Deletes for good.
  virtual Task<void> delete_messages(std::string folder_id, std::vector<std::string> ids) = 0;

  // ---- folders ----

  virtual Task<cache::MessagePage> search_messages(std::string folder_id, std::string query) = 0;
  virtual Task<void> empty_folder(std::string folder_id) = 0;
  // `name` is already trimmed and checked.
  virtual Task<cache::Folder> create_folder(std::string name, std::optional<std::string> parent_id) = 0;

  // ---- sending and drafts ----

  // `sent_folder_id`: where a service that does not keep its own copy files one; none: no copy.
  virtual Task<void> send_message(core::OutgoingMessage message, std::optional<std::string> sent_folder_id) = 0;
  // True when the service keeps a copy of what it sends in the account's Sent folder itself, so
  // send_message files none.
  virtual bool files_own_sent_copy() const = 0;
  // The new draft's id. `replace_id` names the draft this save replaces.
  virtual Task<std::string> save_draft(core::OutgoingMessage message, std::string drafts_folder_id,
                                       std::optional<std::string> replace_id,
                                       std::optional<std::string> trash_folder_id) = 0;
  virtual Task<void> delete_draft(std::string drafts_folder_id, std::string draft_id,
                                  std::optional<std::string> trash_folder_id) = 0;

  // ---- send-as addresses ----

  // The further addresses the account may send as, from the list its service keeps (Microsoft:
  // the directory entry; Gmail signed in with Google: its send-as settings). Fails with a sentence
  // for the user when the service keeps no such list.
  virtual Task<std::vector<cache::EmailAddress>> send_addresses() = 0;

  // ---- watching ----

  // Watches the inbox until something fails or the watch is stopped, reporting each change.
  virtual Task<void> watch_inbox(const InboxWatch& watch) = 0;
};

}  // namespace providers
