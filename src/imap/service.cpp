/*
 * Implements an account's mail operations on top of the IMAP helpers: listing, reading, changing,
 * searching, sending, saving drafts and watching INBOX. Many methods hand a small lambda to
 * with_session or call a helper that locks a slot itself. Folder lists and counts use slot_b,
 * while message pages, moves and appends use slot_a, so the two groups need not wait for each
 * other. file_sent_copy and save_draft spell out the retry by hand, because they must check
 * between attempts whether the first APPEND was stored. The watch opens a connection of its own
 * and holds no slot.
 */
#include "imap/service.hpp"

#include <iostream>
#include <utility>

#include "imap/connect.hpp"
#include "imap/drafts.hpp"
#include "imap/fetch.hpp"
#include "imap/flags.hpp"
#include "imap/folders.hpp"
#include "imap/listing.hpp"
#include "imap/mailbox_ops.hpp"
#include "imap/move.hpp"
#include "imap/pool.hpp"
#include "mime/view.hpp"
#include "outgoing/build.hpp"
#include "platform/imap/encoding.hpp"
#include "platform/mime/text.hpp"
#include "providers/attachment.hpp"
#include "smtp/send.hpp"

namespace imap {

using core::AppError;
using core::fail;
using core::Result;
using providers::FetchedAttachment;
using providers::FolderCounts;

// Compares the host with NO_SENT_COPY_SUFFIXES, ignoring case and trailing dots. A suffix counts
// only as the whole name or right after a dot: for the suffix mail.test, the host SMTP.Mail.Test.
// matches and hotmail.test does not. The list entries must be lower case, since only the host is
// lowered.
bool skips_sent_copy(std::string_view host) {
  std::string h = platform::mime::ascii_lower(host);
  while (!h.empty() && h.back() == '.') h.pop_back();
  for (auto suffix : NO_SENT_COPY_SUFFIXES) {
    if (h == suffix) return true;
    // The size test has to come first, because it keeps the index from wrapping below zero. With a
    // host of 14 characters and a suffix of 9, the dot is looked for at index 4.
    if (h.size() > suffix.size() && h.ends_with(suffix) && h[h.size() - suffix.size() - 1] == '.') return true;
  }
  return false;
}

namespace {

// STATUS names its mailbox, so the folder needs no SELECT here. catch_up_selected runs first, and
// its failure ends the count. A number the server leaves out of its answer is taken as 0.
Task<FolderCounts> status_counts(platform::imap::Session& session, std::string folder) {
  auto caught_up = co_await imap::catch_up_selected(session);
  if (!caught_up) co_return fail(std::move(caught_up.error()));
  auto st = co_await session.status(folder, "(MESSAGES UNSEEN)");
  if (!st) co_return fail(to_app_error(st.error()));
  FolderCounts counts;
  counts.total = static_cast<std::uint32_t>(st->get("MESSAGES").value_or(0));
  counts.unread = static_cast<std::uint32_t>(st->get("UNSEEN").value_or(0));
  co_return counts;
}

// Read state and colour come from the fetched record, not from the parsed source. The date step
// must run before inline_parts, which takes the summary over.
cache::MessageDetail detail_of(const preview::ParsedMessage& parsed, std::string message_id, std::string folder_id,
                               const FetchedMessage& fetched) {
  auto summary = mime::message_view(parsed, std::move(message_id), std::move(folder_id), fetched.unread, fetched.color);
  imap::date_from_arrival(summary, fetched.arrived);
  return mime::inline_parts(parsed, std::move(summary));
}

// Whether the folder already holds a message with this Message-ID (the first APPEND may have
// been stored before its answer was lost).
boost::asio::awaitable<bool> already_filed(platform::imap::Session& session, const std::string& folder,
                                           const std::string& message_id) {
  // Every failure in this function answers false, which makes the caller append again: in doubt, a
  // second copy is preferred to a missing one.
  auto quoted = platform::imap::quote(message_id);
  if (!quoted) co_return false;
  // EXAMINE selects the folder read-only, which is enough for the UID SEARCH that follows.
  auto box = co_await session.examine(folder);
  if (!box) co_return false;
  std::string criteria = "HEADER Message-ID " + *quoted;
  auto found = co_await session.uid_search(criteria);
  co_return found && !found->empty();
}

// APPENDs the sent message with \Seen to `folder` on slot A, retrying once on a fresh connection
// after a lost one. The retry first looks the message up by its Message-ID, so a copy the server
// stored before the connection dropped is not filed twice. A failure is written to standard
// error as one "[send]" line and is otherwise ignored: the message has been sent.
boost::asio::awaitable<void> file_sent_copy(providers::ImapProvider& provider, const std::string& folder,
                                            const outgoing::BuiltMessage& message) {
  // Formatted once, so that both attempts append the same bytes with the same Message-ID.
  const std::string bytes = message.formatted();
  const std::vector<std::string> flags = {"\\Seen"};
  const std::optional<std::string> message_id = message.header("Message-ID");
  const std::optional<std::string_view> no_date;  // the server gives the copy its arrival time
  std::optional<AppError> failure;

  // The slot stays locked through the reconnect, the lookup and the second APPEND, so no other
  // operation on slot A can come between them.
  auto held = co_await imap::session(provider, provider.slot_a);
  if (!held) {
    failure = std::move(held.error());
  } else {
    auto first = co_await imap::touch_slot(provider, *held).append(folder, flags, no_date, bytes);
    if (!first && first.error().is_connection_level()) {
      auto again = co_await imap::reconnect(provider, *held);
      if (!again) {
        failure = std::move(again.error());
      } else {
        // Reconnecting put a new session into the slot, so it is fetched again here, which also
        // stamps the slot as used.
        auto& session = imap::touch_slot(provider, *held);
        bool stored = false;
        // Without a Message-ID there is nothing to search for, and the second APPEND goes ahead
        // unchecked.
        if (message_id) stored = co_await already_filed(session, folder, *message_id);
        if (!stored) {
          auto second = co_await session.append(folder, flags, no_date, bytes);
          if (!second) {
            // Setting the mark makes the next session() call reconnect at once instead of probing
            // with NOOP first.
            if (second.error().is_connection_level()) (*held)->broken->store(true);
            failure = to_app_error(second.error());
          }
        }
      }
    } else if (!first) {
      // The server answered over a working connection, so its refusal is final and nothing is
      // retried.
      failure = to_app_error(first.error());
    }
  }
  if (failure)
    std::cerr << "[send] " << provider.account.email << ": couldn't file a copy in " << folder << ": "
              << failure->to_string() << "\n";
}

}  // namespace

Service::Service(core::AccountConfig account, providers::ImapTimings timings)
    : providers::ImapProvider(std::move(account), std::move(timings)) {}

// ---- listing ----

Task<cache::MessagePage> Service::list_messages(std::string folder_id, std::uint32_t offset, std::uint32_t limit,
                                                std::optional<cache::MessagePage> cached) {
  // Each attempt gets its own copy of the cached page: a first attempt that failed half way may
  // have used up its copy.
  auto op = [&](platform::imap::Session& s) -> Task<cache::MessagePage> {
    std::optional<cache::MessagePage> copy = cached;
    return imap::list_messages(s, folder_id, offset, limit, std::move(copy));
  };
  co_return co_await imap::with_session(*this, slot_a, op);
}

// logged_in runs once slot_b has a usable session and before the first folder command. It is not
// called when no connection can be made, and an empty function is allowed.
Task<std::vector<cache::Folder>> Service::list_folders(std::function<void()> logged_in) {
  auto op = [&](platform::imap::Session& s) {
    // A retry on a fresh connection does not run it again.
    if (logged_in) std::exchange(logged_in, nullptr)();
    return imap::list_folders(s);
  };
  co_return co_await imap::with_session(*this, slot_b, op);
}

// A failed connection is not reported here. The slot stays without a session, so the next
// operation on it connects again and returns its own error.
boost::asio::awaitable<void> Service::ready_listing() {
  // Locking the slot connects it when it has no usable session; it is given back at once.
  auto held = co_await imap::session(*this, slot_a);
  (void)held;
}

// IMAP reserves the name INBOX for the primary mailbox, so the server need not be asked.
Task<std::string> Service::inbox_id() { co_return std::string("INBOX"); }

Task<FolderCounts> Service::folder_counts(std::string folder_id) {
  // status_counts takes the folder by value, so each run's coroutine owns its string.
  auto op = [&folder_id](platform::imap::Session& s) { return status_counts(s, folder_id); };
  auto counts = co_await imap::with_session(*this, slot_b, op);
  co_return counts;
}

// ---- reading ----

Task<cache::MessageDetail> Service::get_message(std::string folder_id, std::string message_id) {
  // The ids are passed without std::move because detail_of still needs them after the fetch.
  // message_source has no later use for them and moves them.
  auto fetched = co_await imap::fetch_message(*this, folder_id, message_id);
  if (!fetched) co_return fail(std::move(fetched.error()));
  auto parsed = imap::parse_source(fetched->source);
  if (!parsed) co_return fail(AppError::message("Could not parse message"));
  co_return detail_of(*parsed, std::move(message_id), std::move(folder_id), *fetched);
}

Task<std::vector<cache::MessageDetail>> Service::prefetch_messages(std::string folder_id,
                                                                   std::vector<std::string> message_ids) {
  auto details = co_await imap::prefetch(*this, std::move(folder_id), std::move(message_ids));
  co_return details;
}

// Gives the source as fetched, without parsing it, so a message that get_message cannot parse can
// still be shown in raw form.
Task<std::string> Service::message_source(std::string folder_id, std::string message_id) {
  auto fetched = co_await imap::fetch_message(*this, std::move(folder_id), std::move(message_id));
  if (!fetched) co_return fail(std::move(fetched.error()));
  co_return std::move(fetched->source);
}

// The attachment id is the position in the attachment list of the freshly fetched and parsed
// source, as the reader listed it.
Task<FetchedAttachment> Service::fetch_attachment(std::string folder_id, std::string message_id,
                                                  std::string attachment_id) {
  auto fetched = co_await imap::fetch_message(*this, std::move(folder_id), std::move(message_id));
  if (!fetched) co_return fail(std::move(fetched.error()));
  auto parsed = imap::parse_source(fetched->source);
  if (!parsed) co_return fail(AppError::message("Could not parse message"));
  auto position = providers::parse_attachment_position(attachment_id);
  if (!position) co_return fail(AppError::message("bad attachment id"));
  mime::Structure s = mime::structure(*parsed);
  // Positions count from zero: with three attachments, 2 is the last one accepted and 3 is
  // answered with this error.
  if (*position >= s.attachments.size()) co_return fail(AppError::message("Attachment not found"));
  // The part is only borrowed, so parsed and s must stay alive until its name, type and bytes have
  // been taken out below.
  auto* part = s.attachments[*position];
  FetchedAttachment out{mime::part_display_name(part), mime::part_mime_type(part), mime::part_bytes(part)};
  co_return out;
}

// ---- changing messages ----

Task<void> Service::set_read(std::string folder_id, std::vector<std::string> ids, bool read) {
  // The plus and minus forms touch \Seen alone. A plain FLAGS would replace the whole flag set and
  // lose the other flags.
  const std::string operation = read ? "+FLAGS.SILENT (\\Seen)" : "-FLAGS.SILENT (\\Seen)";
  auto stored = co_await imap::set_flags(*this, folder_id, ids, operation);
  co_return stored;
}

Task<void> Service::set_flag(std::string folder_id, std::vector<std::string> ids, std::optional<std::uint8_t> color) {
  std::optional<int> index;
  // Tests whether a colour is present, not its value: colour 0 becomes index 0, while no colour
  // leaves the index empty.
  if (color) index = *color;
  auto stored = co_await imap::set_flag_color(*this, folder_id, ids, index);
  co_return stored;
}

Task<void> Service::move_messages(std::string folder_id, std::vector<std::string> ids, std::string dest_folder_id) {
  // Returns before a slot is locked, so an empty list never opens or probes a connection.
  if (ids.empty()) co_return Result<void>{};
  // The op may run twice, so it must only read the ids and folder names it refers to and never
  // move them away.
  auto op = [&folder_id, &ids, &dest_folder_id](platform::imap::Session& s) {
    return imap::move_messages(s, folder_id, ids, dest_folder_id);
  };
  auto moved = co_await imap::with_session(*this, slot_a, op);
  co_return moved;
}

Task<void> Service::delete_messages(std::string folder_id, std::vector<std::string> ids) {
  if (ids.empty()) co_return Result<void>{};
  // The helper locks slot_a itself. Calling it while this coroutine already held that slot would
  // leave it waiting for its own lock.
  auto deleted = co_await imap::delete_messages(*this, folder_id, ids);
  co_return deleted;
}

// ---- folders ----

Task<cache::MessagePage> Service::search_messages(std::string folder_id, std::string query) {
  auto page = co_await imap::search_folder(*this, folder_id, query);
  co_return page;
}

Task<void> Service::empty_folder(std::string folder_id) {
  // The imap:: prefix is needed: inside this class the plain name finds the member function, which
  // hides the free function of the same name.
  auto done = co_await imap::empty_folder(*this, folder_id);
  co_return done;
}

Task<cache::Folder> Service::create_folder(std::string name, std::optional<std::string> parent_id) {
  auto made = co_await imap::create_folder(*this, name, parent_id);
  co_return made;
}

// ---- sending and drafts ----

Task<void> Service::send_message(core::OutgoingMessage message, std::optional<std::string> sent_folder_id) {
  // Missing SMTP settings, a build failure and a failed send are returned to the caller. Once
  // smtp::send has succeeded the result is success, whatever becomes of the sent copy, so that
  // nobody sends the message again because of a filing problem.
  if (!account.smtp) co_return fail(AppError::message("SMTP server not configured"));
  auto built = outgoing::build_message(account, message, false);
  if (!built) co_return fail(std::move(built.error()));
  auto sent = co_await smtp::send(*this, *built);
  if (!sent) co_return sent;
  // Files the same built message that was sent, so the copy carries the same Message-ID. Nothing
  // is filed when the caller names no folder or when the SMTP host matches the suffix list.
  if (sent_folder_id && !files_own_sent_copy()) co_await file_sent_copy(*this, *sent_folder_id, *built);
  co_return Result<void>{};
}

// Without SMTP settings the answer is false, and the left operand keeps the missing host from
// being read.
bool Service::files_own_sent_copy() const { return account.smtp && skips_sent_copy(account.smtp->host); }

// Appends anew on slot A, then removes the draft this one replaces.
Task<std::string> Service::save_draft(core::OutgoingMessage message, std::string drafts_folder_id,
                                      std::optional<std::string> replace_id,
                                      std::optional<std::string> trash_folder_id) {
  // The message is built once, before any attempt, so the retry can look for the first copy by the
  // same Message-ID and append identical bytes.
  auto built = outgoing::build_message(account, message, true);
  if (!built) co_return fail(std::move(built.error()));
  const std::optional<std::string> message_id = built->header("Message-ID");
  const std::string bytes = built->formatted();
  const std::string& folder = drafts_folder_id;

  std::string uid;
  {
    auto held = co_await imap::session(*this, slot_a);
    if (!held) co_return fail(std::move(held.error()));
    auto first = co_await imap::append_draft(imap::touch_slot(*this, *held), folder, bytes, message_id);
    if (first) {
      uid = std::move(*first);
    } else {
      // A refusal ends the save while the draft to be replaced is still in place, because its
      // removal comes only after the new one has a UID.
      if (!first.error().is_connection_level()) co_return fail(std::move(first.error()));
      auto again = co_await imap::reconnect(*this, *held);
      if (!again) co_return fail(std::move(again.error()));
      auto& s = imap::touch_slot(*this, *held);
      // The first APPEND may have been stored before its answer was lost: file no second copy.
      std::optional<std::string> stored;
      if (message_id) {
        // A lookup that fails leaves `stored` empty and leads to the second APPEND, which risks a
        // duplicate rather than losing the draft.
        auto found = co_await imap::find_draft(s, folder, *message_id);
        if (found) stored = std::move(*found);
      }
      if (stored) {
        uid = std::move(*stored);
      } else {
        auto second = co_await imap::append_draft(s, folder, bytes, message_id);
        if (!second) {
          if (second.error().is_connection_level()) (*held)->broken->store(true);
          co_return fail(std::move(second.error()));
        }
        uid = std::move(*second);
      }
    }
  }  // slot A is given back before the replaced draft is removed

  // If the id to replace equals the new one, say both are 41, removing it would delete the draft
  // just saved.
  if (replace_id && *replace_id != uid) {
    // The new draft is stored by now, so a failed removal is only logged and the caller still gets
    // the new UID.
    auto removed = co_await imap::delete_draft(*this, trash_folder_id, folder, *replace_id);
    if (!removed)
      std::cerr << "[draft] " << account.email
                << ": couldn't remove the previous draft: " << removed.error().to_string() << "\n";
  }
  co_return uid;
}

Task<void> Service::delete_draft(std::string drafts_folder_id, std::string draft_id,
                                 std::optional<std::string> trash_folder_id) {
  // The helper takes its folders in another order than this method: trash first, then drafts, then
  // the id.
  auto removed = co_await imap::delete_draft(*this, trash_folder_id, drafts_folder_id, draft_id);
  co_return removed;
}

// ---- send-as addresses ----

Task<std::vector<cache::EmailAddress>> Service::send_addresses() {
  // Both conditions must hold, since the request below goes to Gmail and needs an access token
  // from the token source.
  if (account.kind != core::ProviderKind::Gmail || !token_source)
    co_return fail(AppError::message("This account can't list its addresses. Add them yourself."));
  // The token function is a named local: g++ 12 mishandles values built inside a co_await
  // expression.
  const oauth::TokenSource* source = &*token_source;
  // The lambda holds only a pointer into this object's token_source, so the Service must outlive
  // the awaited call. Each call of the function asks for a token anew.
  std::function<Task<std::string>()> token = [source] { return oauth::access_token(*source); };
  co_return co_await oauth::gmail_send_addresses(std::move(token), gmail);
}

// ---- watching ----

Task<void> Service::watch_inbox(const providers::InboxWatch& watch) {
  const platform::imap::Duration read_limit = watch.idle_read_limit;
  // An IDLE wait would keep a pool slot locked for its whole length, so the watch connects
  // separately and with its own read limit. There is no retry here: a failure ends the watch and
  // goes to the caller.
  auto connection = co_await imap::connect(*this, read_limit, std::nullopt);
  if (!connection) co_return fail(std::move(connection.error()));
  auto& s = connection->session;
  // Asked explicitly, so that has_capability answers from a list fetched on this connection.
  auto caps = co_await s.capability();
  if (!caps) co_return fail(to_app_error(caps.error()));
  bool idle = s.has_capability("IDLE");
  // IDLE reports changes of the selected mailbox, so INBOX must be selected before the loop
  // starts.
  auto selected = co_await s.select("INBOX");
  if (!selected) co_return fail(to_app_error(selected.error()));
  const std::string& email = account.email;
  watch.log(email + ": " + (idle ? "push via IMAP IDLE" : "server lacks IDLE; checking every 60s"));

  // Message count and next UID from the previous round, used only without IDLE. It starts empty,
  // so the first round records a baseline and reports nothing.
  std::optional<std::pair<std::uint32_t, std::optional<std::uint32_t>>> memory;
  while (!watch.is_stopped()) {
    if (idle) {
      const platform::imap::Duration wait = watch.idle;
      auto result = co_await s.idle(wait);
      if (!result) co_return fail(to_app_error(result.error()));
      // A stop may have been requested during the wait, so it is checked before the result is
      // acted on and no change is announced after it.
      if (watch.is_stopped()) break;
      if (!result->updates.empty()) {
        watch.log(email + ": change in INBOX");
        watch.changed();
      } else if (!result->timed_out) {
        // With no updates and no timeout, the wait ended by itself. Returning an error keeps the
        // loop from spinning on a finished connection, while a plain timeout simply starts the
        // next IDLE.
        co_return fail(AppError::message("IDLE connection closed"));
      }
    } else {
      // A nap that answers false ends the watch without an error.
      if (!co_await watch.nap(watch.reselect_every)) break;
      auto box = co_await s.select("INBOX");
      if (!box) co_return fail(to_app_error(box.error()));
      std::pair<std::uint32_t, std::optional<std::uint32_t>> now{box->exists, box->uid_next};
      // Comparing both numbers catches more than the count alone: from 12 messages and next UID
      // 40, one arrival plus one deletion gives 12 and 41. When the server sends no next UID, only
      // the count can differ.
      if (memory && *memory != now) watch.changed();
      memory = now;
    }
  }
  // Reached when the watch was stopped or a nap answered false, so success means a wanted end and
  // a lost connection shows up as an error.
  co_return Result<void>{};
}

}  // namespace imap
