/*
 * Runs folder-level operations on an IMAP account: a text search in one folder, deleting
 * everything in a folder, and creating a folder. Each comes as a function working on a session it
 * is handed, plus one taking the provider, which wraps the first in a lambda and runs it through
 * with_session on slot_a. The session functions that read or delete messages SELECT their folder
 * first, since the commands after it act on the selected mailbox; creation names mailboxes in full
 * and selects none. A failed command ends the operation with its converted error, except where
 * creation tries another way.
 */
#include "imap/mailbox_ops.hpp"

#include <algorithm>

#include "imap/listing.hpp"
#include "imap/text.hpp"
#include "platform/imap/encoding.hpp"

namespace imap {

namespace pi = platform::imap;
using core::fail;

// ---- search ----

core::Result<std::string> search_criteria(std::string_view query) {
  // A query that cannot be quoted ends here, before a session is involved.
  auto quoted = quote(query);
  if (!quoted) return fail(std::move(quoted.error()));
  // A quoted string may only carry ASCII; other scripts travel as a literal, which the server
  // reads in the charset the command names.
  std::string criteria = needs_literal(query) ? "CHARSET UTF-8 TEXT " : "TEXT ";
  criteria += *quoted;
  return criteria;
}

Task<cache::MessagePage> search(pi::Session& session, const std::string& folder, const std::string& criteria) {
  auto selected = co_await session.select(folder);
  if (!selected) co_return fail(to_app_error(selected.error()));
  auto hits = co_await session.uid_search(criteria);
  if (!hits) co_return fail(to_app_error(hits.error()));
  // Reversing before the cut below decides which hits survive it: the ones at the end of the
  // parsed list. The order of the finished page does not depend on this, because fetch_previews
  // returns the highest UID first.
  std::vector<std::uint32_t> uids = parse_uid_list(*hits);
  std::reverse(uids.begin(), uids.end());

  cache::MessagePage page;
  // The total is taken before the cut, so it counts all hits even when the page carries no more
  // than kSearchCap of them.
  page.total = static_cast<std::uint32_t>(uids.size());
  page.has_more = false;
  // No hits is a successful empty page; returning here also keeps an empty set out of the fetch.
  if (uids.empty()) co_return page;
  if (uids.size() > kSearchCap) uids.resize(kSearchCap);

  auto set = pi::SequenceSet::from_numbers(uids);
  if (!set) co_return fail(to_app_error(set.error()));
  auto fetched = co_await session.uid_fetch(*set, kHeaderItems);
  if (!fetched) co_return fail(to_app_error(fetched.error()));
  keep_uids(*fetched, uids);
  auto listed = co_await fetch_previews(session, *fetched, folder);
  if (!listed) co_return fail(std::move(listed.error()));
  page.messages.reserve(listed->size());
  for (auto& [uid, summary] : *listed) page.messages.push_back(std::move(summary));
  co_return page;
}

Task<cache::MessagePage> search_folder(providers::ImapProvider& provider, const std::string& folder,
                                       const std::string& query) {
  // The lambda holds references to this local and to the folder, and search takes both by
  // reference. They stay valid because this coroutine's frame lives until the co_await below has
  // finished.
  auto criteria = search_criteria(query);
  if (!criteria) co_return fail(std::move(criteria.error()));
  const std::string& text = *criteria;
  auto op = [&folder, &text](pi::Session& s) { return search(s, folder, text); };
  co_return co_await with_session(provider, provider.slot_a, op);
}

// ---- empty folder ----

Task<void> expunge_all(pi::Session& session, const std::string& folder) {
  auto selected = co_await session.select(folder);
  if (!selected) co_return fail(to_app_error(selected.error()));
  // In an empty mailbox there is no message for 1:* to name, so the STORE is skipped.
  if (selected->exists == 0) co_return core::Result<void>{};
  const auto all = pi::SequenceSet::from(1);
  // EXPUNGE removes just the messages marked \Deleted, so the mark has to be set first. SILENT
  // asks the server not to answer with the new flags of each message.
  const std::string operation = "+FLAGS.SILENT (\\Deleted)";
  auto flagged = co_await session.store(all, operation);
  if (!flagged) co_return fail(to_app_error(flagged.error()));
  auto gone = co_await session.expunge();
  if (!gone) co_return fail(to_app_error(gone.error()));
  co_return core::Result<void>{};
}

Task<void> empty_folder(providers::ImapProvider& provider, const std::string& folder) {
  auto op = [&folder](pi::Session& s) { return expunge_all(s, folder); };
  co_return co_await with_session(provider, provider.slot_a, op);
}

// ---- create folder ----

std::string delimiter_in_name_message(std::string_view delimiter) {
  return "Folder names can't contain \"" + std::string(delimiter) + "\" on this server.";
}

namespace {

// IMAP treats INBOX as the same mailbox in whatever case it is written, so "Inbox" matches too.
// Only ASCII letters are folded, independent of the locale.
bool is_inbox(std::string_view name) {
  static constexpr std::string_view inbox = "INBOX";
  if (name.size() != inbox.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != inbox[i]) return false;
  }
  return true;
}

std::uint32_t count_of(std::string_view text, std::string_view part) {
  // An empty part would be found at the same position again and again, and the loop below would
  // not end.
  if (part.empty()) return 0;
  std::uint32_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// CREATE, and when it is refused, whether the mailbox is there all the same (made earlier, or by
// a CREATE whose answer a dropped connection lost). Answers the CREATE error when neither holds.
// A connection that fails on the way is answered as such, for the retry.
Task<void> create_or_find(pi::Session& session, const std::string& full) {
  auto created = co_await session.create(full);
  if (created) co_return core::Result<void>{};
  if (created.error().is_connection_level()) co_return fail(to_app_error(created.error()));
  const std::string items = "(MESSAGES)";
  // STATUS serves only as a test of existence: success means the mailbox is there, and the count
  // it returns is ignored.
  auto status = co_await session.status(full, items);
  if (status) co_return core::Result<void>{};
  if (status.error().is_connection_level()) co_return fail(to_app_error(status.error()));
  co_return fail(to_app_error(created.error()));
}

}  // namespace

Task<cache::Folder> create_folder(pi::Session& session, const std::string& name,
                                  const std::optional<std::string>& parent) {
  // LIST with an empty reference and an empty pattern asks for the hierarchy delimiter rather than
  // for folders. With a parent, its own entry is listed and supplies the delimiter.
  const std::string empty_reference;
  const std::string pattern = parent.value_or(std::string());
  auto listed = co_await session.list(empty_reference, pattern);
  if (!listed) co_return fail(to_app_error(listed.error()));
  std::optional<std::string> delimiter;
  for (const auto& entry : *listed) {
    if (entry.delimiter && !entry.delimiter->empty()) {
      delimiter = entry.delimiter;
      break;
    }
  }
  // Checked on the name as typed: a delimiter inside it would make the server create nested
  // levels, "a/b" becoming b under a.
  if (delimiter && name.find(*delimiter) != std::string::npos)
    co_return fail(core::AppError::message(delimiter_in_name_message(*delimiter)));
  auto encoded = pi::encode_mailbox_name(name);
  if (!encoded) co_return fail(to_app_error(encoded.error()));

  std::string full;
  if (parent) {
    if (!delimiter) co_return fail(core::AppError::message(std::string(kNoNestingOnServer)));
    // The parent is joined as it stands, so it must already be in the server's encoded form, as
    // folder ids made here are; only the new name is encoded.
    full = *parent + *delimiter + *encoded;
  } else {
    full = *encoded;
  }

  auto made = co_await create_or_find(session, full);
  if (!made) {
    // The INBOX attempt is for a refused top-level name with a known delimiter. A lost connection
    // says nothing about the name, and a given parent is not replaced by another.
    if (made.error().is_connection_level() || parent || !delimiter) co_return fail(std::move(made.error()));
    // Some servers keep every folder under INBOX: when INBOX is all there is at the top, the
    // folder goes there.
    const std::string top = "%";
    auto tops = co_await session.list(empty_reference, top);
    if (!tops) co_return fail(to_app_error(tops.error()));
    // One top-level folder besides INBOX shows that the server allows them, so the first refusal
    // stands.
    for (const auto& entry : *tops)
      if (!is_inbox(entry.name)) co_return fail(std::move(made.error()));
    std::string under_inbox = "INBOX" + *delimiter + *encoded;
    auto again = co_await create_or_find(session, under_inbox);
    if (!again) {
      // A second refusal is reported with the first error, which concerns the name the caller
      // asked for; a connection failure is passed on as itself.
      if (again.error().is_connection_level()) co_return fail(std::move(again.error()));
      co_return fail(std::move(made.error()));
    }
    full = std::move(under_inbox);
  }

  // Without a subscription some clients do not show the folder; the folder itself is made.
  auto subscribed = co_await session.subscribe(full);
  (void)subscribed;

  cache::Folder folder;
  // The id is the full encoded path that was created, including an INBOX prefix if one was added,
  // while the name stays as typed.
  folder.id = full;
  folder.name = name;
  // Compared with the whole path, so "INBOX.Archive" gets no role here.
  if (full == "Archive") folder.role = cache::FolderRole::Archive;
  // Depth is the number of delimiters in the path: "INBOX.Work" with "." gives 1, a plain "Work"
  // gives 0.
  folder.depth = delimiter ? count_of(full, *delimiter) : 0;
  folder.selectable = true;
  co_return folder;
}

Task<cache::Folder> create_folder(providers::ImapProvider& provider, const std::string& name,
                                  const std::optional<std::string>& parent) {
  auto op = [&name, &parent](pi::Session& s) { return create_folder(s, name, parent); };
  co_return co_await with_session(provider, provider.slot_a, op);
}

}  // namespace imap
