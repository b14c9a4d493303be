#include "imap/listing.hpp"

#include <algorithm>
#include <map>
#include <ranges>
#include <set>

#include "preview/fetch.hpp"
#include "preview/text.hpp"

namespace imap {

namespace pi = platform::imap;
using cache::MessagePage;
using cache::MessageSummary;
using core::fail;

namespace {

using Listed = std::vector<std::pair<std::uint32_t, MessageSummary>>;

std::string section_text(const std::vector<std::uint32_t>& path) {
  std::string out;
  for (auto n : path) {
    if (!out.empty()) out += '.';
    out += std::to_string(n);
  }
  return out.empty() ? std::string("1") : out;
}

std::uint32_t uid_or_zero(const MessageSummary& s) { return parse_uid(s.id).value_or(0); }

// Whether a response carries any of the items of a header fetch (kHeaderItems) besides UID and FLAGS.
bool answers_header_fetch(const pi::MessageData& m) {
  return m.body_structure || m.internal_date || !m.sections.empty();
}

MessagePage empty_page(std::uint32_t exists, std::optional<cache::SyncState> sync) {
  MessagePage page;
  page.total = exists;
  page.has_more = false;
  page.sync = sync;
  return page;
}

// The number of messages in the selected mailbox, kept up to date with what the server reported
// since the SELECT (list_messages drops what was reported before it), and whether it announced new
// messages meanwhile.
struct MailboxCount {
  std::uint32_t exists = 0;
  bool grew = false;

  void take(pi::Session& session) {
    for (const auto& u : session.take_unsolicited()) {
      if (const auto* e = std::get_if<pi::Exists>(&u)) {
        grew = grew || e->count > exists;
        exists = e->count;
      } else if (std::holds_alternative<pi::Expunge>(u) && exists > 0) {
        --exists;
      }
    }
  }
};

// The UIDs below this are all the server can have given out by now: the SELECT's UIDNEXT, unless
// it has announced messages since (whose UIDs are not known here). None: no bound.
std::optional<std::uint32_t> uid_bound(const pi::Mailbox& box, const MailboxCount& count) {
  if (count.grew) return std::nullopt;
  return box.uid_next;
}

// Whether a response names a UID the folder can hold. A server that contradicts itself may answer
// with a UID it never gave out, whatever its sequence number says; that is no message of the page.
bool uid_below(const pi::MessageData& m, std::optional<std::uint32_t> bound) {
  return m.uid && (!bound || *m.uid < *bound);
}

Task<MessagePage> full_page(pi::Session& session, const std::string& folder_id, const pi::Mailbox& box,
                            MailboxCount& count, std::uint32_t offset, std::uint32_t limit, cache::SyncState sync) {
  const PageRange range = page_range(count.exists, offset, limit);
  const auto set = pi::SequenceSet::range(range.start, range.end);
  auto fetched = co_await session.fetch(set, kHeaderItems);
  if (!fetched) co_return fail(to_app_error(fetched.error()));
  count.take(session);
  const auto bound = uid_bound(box, count);
  std::erase_if(*fetched, [&](const pi::MessageData& m) {
    return m.seq < range.start || m.seq > range.end || !uid_below(m, bound);
  });
  auto listed = co_await fetch_previews(session, *fetched, folder_id);
  if (!listed) co_return fail(std::move(listed.error()));
  count.take(session);
  MessagePage page;
  page.messages.reserve(listed->size());
  for (auto& [uid, s] : *listed) page.messages.push_back(std::move(s));
  page.total = count.exists;
  page.has_more = range.start > 1;
  page.sync = sync;
  co_return page;
}

// `flags`: the answer of the flags fetch of the cached range when it went along with the SELECT;
// none, or a failed one, is fetched (again) here.
Task<MessagePage> incremental_page(pi::Session& session, const std::string& folder_id, const pi::Mailbox& box,
                                   MailboxCount& count, std::uint32_t limit, MessagePage& cached,
                                   const std::vector<std::uint32_t>& uids, cache::SyncState sync,
                                   std::optional<pi::Result<std::vector<pi::MessageData>>> flags) {
  const auto [low, high] = std::minmax_element(uids.begin(), uids.end());
  const std::uint32_t highest = *high;

  // Flags of the cached range; a UID answered twice keeps its last state. A response without FLAGS
  // (a MODSEQ or size the server adds of its own) says the message is there, not how it is marked:
  // such a message keeps the flags it was cached with.
  if (!flags || !*flags) {
    const auto flag_set = pi::SequenceSet::range(*low, highest);
    flags = co_await session.uid_fetch(flag_set, kFlagItems);
  }
  if (!*flags) co_return fail(to_app_error(flags->error()));
  std::map<std::uint32_t, std::optional<preview::FlagState>> state;
  for (const auto& m : **flags) {
    if (!m.uid) continue;
    auto& known = state[*m.uid];
    if (m.flags) known = preview::parse_flags(m);
  }

  std::vector<MessageSummary> list;
  list.reserve(cached.messages.size());
  for (auto& s : cached.messages) {
    auto uid = parse_uid(s.id);
    if (!uid) continue;
    auto it = state.find(*uid);
    if (it == state.end()) continue;  // gone from the server
    if (const auto& flags = it->second) {
      s.unread = flags->unread;
      s.flagged = flags->color.has_value();
      s.flag_color = flags->color;
    }
    list.push_back(std::move(s));
  }

  // Arrivals since the cached page. 64 bits: the highest UID may be the largest 32-bit number.
  std::uint64_t next = std::uint64_t{highest} + 1;
  if (cached.sync && cached.sync->uid_next && *cached.sync->uid_next > next) next = *cached.sync->uid_next;
  const bool nothing_new = box.uid_next && *box.uid_next <= next;
  if (!nothing_new && next <= UINT32_MAX) {
    const auto arrivals_set = pi::SequenceSet::from(static_cast<std::uint32_t>(next));
    auto arrivals = co_await session.uid_fetch(arrivals_set, kHeaderItems);
    if (!arrivals) co_return fail(to_app_error(arrivals.error()));
    count.take(session);
    const auto bound = uid_bound(box, count);
    std::erase_if(*arrivals, [&](const pi::MessageData& m) { return !uid_below(m, bound); });
    auto listed = co_await fetch_previews(session, *arrivals, folder_id);
    if (!listed) co_return fail(std::move(listed.error()));
    // "next:*" also answers the newest message when it is older than next.
    for (auto& [uid, s] : *listed)
      if (uid >= next) list.push_back(std::move(s));
  }

  // Refill from the newest positions when deletions left the page short. The positions are those
  // of now: during the UID fetches above the server may have reported messages that another
  // client expunged (or that arrived) since the SELECT counted them.
  count.take(session);
  const std::uint32_t now = count.exists;
  if (list.size() < std::min<std::uint64_t>(limit, now)) {
    const std::uint32_t back = limit == 0 ? 0 : limit - 1;
    const std::uint32_t start = std::max<std::uint32_t>(back > now ? 0 : now - back, 1);
    const auto tail_set = pi::SequenceSet::range(start, now);
    auto tail = co_await session.fetch(tail_set, "(UID)");
    if (!tail) co_return fail(to_app_error(tail.error()));
    count.take(session);
    const auto bound = uid_bound(box, count);
    std::set<std::uint32_t> have;
    for (const auto& s : list)
      if (auto uid = parse_uid(s.id)) have.insert(*uid);
    std::vector<std::uint32_t> missing;
    // Only the positions asked for: a flag change the server announces for an older message may
    // come with its UID too.
    for (const auto& m : *tail)
      // NOLINTNEXTLINE(bugprone-unchecked-optional-access): uid_below checks the UID
      if (m.seq >= start && m.seq <= now && uid_below(m, bound) && have.insert(*m.uid).second)
        // NOLINTNEXTLINE(bugprone-unchecked-optional-access): uid_below checks the UID
        missing.push_back(*m.uid);
    if (!missing.empty()) {
      auto missing_set = pi::SequenceSet::from_numbers(missing);
      if (!missing_set) co_return fail(to_app_error(missing_set.error()));
      auto fetched = co_await session.uid_fetch(*missing_set, kHeaderItems);
      if (!fetched) co_return fail(to_app_error(fetched.error()));
      keep_uids(*fetched, missing);
      auto listed = co_await fetch_previews(session, *fetched, folder_id);
      if (!listed) co_return fail(std::move(listed.error()));
      for (auto& [uid, s] : *listed) list.push_back(std::move(s));
    }
  }

  std::stable_sort(list.begin(), list.end(),
                   [](const MessageSummary& a, const MessageSummary& b) { return uid_or_zero(a) > uid_or_zero(b); });
  // The first of equal ids stays.
  list.erase(
      std::unique(list.begin(), list.end(),
                  [](const MessageSummary& a, const MessageSummary& b) { return parse_uid(a.id) == parse_uid(b.id); }),
      list.end());
  if (list.size() > limit) list.resize(limit);

  // The total is the count once everything the server reported during the refresh is in.
  count.take(session);
  MessagePage page;
  page.messages = std::move(list);
  page.total = count.exists;
  page.has_more = count.exists > page.messages.size();
  page.sync = sync;
  co_return page;
}

}  // namespace

std::optional<std::uint32_t> parse_uid(std::string_view id) {
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

PageRange page_range(std::uint32_t exists, std::uint32_t offset, std::uint32_t limit) {
  const std::uint32_t end = exists - offset;
  const std::uint32_t back = limit == 0 ? 0 : limit - 1;
  std::uint32_t start = back > end ? 0 : end - back;
  if (start < 1) start = 1;
  return {start, end};
}

std::optional<MessagePage> reusable_cached_page(std::optional<MessagePage> cached, std::uint32_t offset,
                                                std::optional<std::uint32_t> uid_validity) {
  if (!cached || offset != 0 || cached->messages.empty()) return std::nullopt;
  if (!cached->sync || !cached->sync->uid_validity || !uid_validity) return std::nullopt;
  if (*cached->sync->uid_validity != *uid_validity) return std::nullopt;
  return cached;
}

void keep_uids(std::vector<pi::MessageData>& fetched, std::vector<std::uint32_t> asked) {
  std::sort(asked.begin(), asked.end());
  std::erase_if(fetched, [&](const pi::MessageData& m) {
    return !m.uid || !std::binary_search(asked.begin(), asked.end(), *m.uid);
  });
}

std::vector<std::uint32_t> cached_uids(std::span<const MessageSummary> summaries) {
  std::vector<std::uint32_t> out;
  out.reserve(summaries.size());
  for (const auto& s : summaries)
    if (auto uid = parse_uid(s.id)) out.push_back(*uid);
  return out;
}

Task<std::vector<std::pair<std::uint32_t, MessageSummary>>> fetch_previews(pi::Session& session,
                                                                           const std::vector<pi::MessageData>& fetched,
                                                                           std::string_view folder_id) {
  std::map<std::uint32_t, preview::PreviewPart> parts;
  // (section, byte limit) to the UIDs whose preview sits there.
  std::map<std::pair<std::string, std::uint32_t>, std::vector<std::uint32_t>> groups;
  for (const auto& m : fetched) {
    if (!m.uid || !m.body_structure) continue;
    std::vector<std::uint32_t> path;
    std::optional<preview::PreviewPart> plain, html;
    preview::find_preview_part(*m.body_structure, path, plain, html);
    auto& chosen = plain ? plain : html;
    if (!chosen) continue;
    const std::uint32_t bytes = chosen->is_html ? kHtmlPreviewBytes : kPlainPreviewBytes;
    groups[{section_text(chosen->section), bytes}].push_back(*m.uid);
    parts[*m.uid] = std::move(*chosen);
  }

  std::map<std::uint32_t, std::string> bodies;
  for (const auto& [key, uids] : groups) {
    const auto& [section, bytes] = key;
    auto set = pi::SequenceSet::from_numbers(uids);
    if (!set) co_return fail(to_app_error(set.error()));
    const std::string items = "(UID BODY.PEEK[" + section + "]<0." + std::to_string(bytes) + ">)";
    // up to a page of previews of 48,000 bytes each: more than a page of headers holds
    auto got = co_await session.uid_fetch(*set, items, pi::Bound::Message);
    if (!got) co_return fail(to_app_error(got.error()));
    for (auto& m : *got) {
      if (!m.uid) continue;
      for (auto& b : m.sections) {
        if (b.name == "BODY" && b.section == section) {
          bodies[*m.uid] = b.data ? std::move(*b.data) : std::string();
          break;
        }
      }
    }
  }

  // A server may add FETCH responses of its own (flag changes it announces, with the UID during a
  // UID command) to the answer: a message is listed once, from the response that carries what was
  // asked for (its header block first of all), and a response that carries none of it is no
  // message of the answer.
  std::map<std::uint32_t, const pi::MessageData*> answered;
  for (const auto& m : fetched) {
    if (!m.uid || !answers_header_fetch(m)) continue;
    auto [at, fresh] = answered.try_emplace(*m.uid, &m);
    if (!fresh && at->second->header() == nullptr && m.header() != nullptr) at->second = &m;
  }
  // Highest UID first.
  Listed out;
  out.reserve(answered.size());
  for (const auto& [uid, fetched] : std::views::reverse(answered))
    if (auto s = preview::summary_from_fetch(*fetched, parts, bodies, folder_id)) out.emplace_back(uid, std::move(*s));
  co_return out;
}

std::optional<pi::SequenceSet> cached_flag_range(const std::optional<MessagePage>& cached, std::uint32_t offset) {
  if (!cached || !cached->sync || !cached->sync->uid_validity) return std::nullopt;
  if (!reusable_cached_page(cached, offset, cached->sync->uid_validity)) return std::nullopt;
  std::optional<std::uint32_t> lowest, highest;
  for (const auto& s : cached->messages) {
    auto uid = parse_uid(s.id);
    if (!uid) continue;
    if (!lowest || *uid < *lowest) lowest = uid;
    if (!highest || *uid > *highest) highest = uid;
  }
  if (!lowest || !highest) return std::nullopt;
  return pi::SequenceSet::range(*lowest, *highest);
}

Task<MessagePage> list_messages(pi::Session& session, std::string folder_id, std::uint32_t offset, std::uint32_t limit,
                                std::optional<MessagePage> cached) {
  // With a cached page that may be refreshed, its flags fetch goes along with the SELECT; the
  // answer is dropped when the SELECT shows the page cannot be used after all.
  std::optional<pi::Result<std::vector<pi::MessageData>>> flags;
  pi::Result<pi::Mailbox> box;
  // Counts reported before this SELECT (of this or another mailbox) are of no use from here on.
  (void)session.take_unsolicited();
  if (auto range = cached_flag_range(cached, offset)) {
    auto both = co_await session.select_and_uid_fetch(folder_id, *range, kFlagItems);
    if (both) {
      box = std::move(both->mailbox);
      flags = std::move(both->fetched);
    } else {
      box = fail(both.error());
    }
  } else {
    box = co_await session.select(folder_id);
  }
  if (!box) co_return fail(to_app_error(box.error()));
  const cache::SyncState sync{box->uid_validity, box->uid_next};
  if (box->exists == 0 || offset >= box->exists) co_return empty_page(box->exists, sync);

  MailboxCount count{box->exists};
  auto reusable = reusable_cached_page(std::move(cached), offset, box->uid_validity);
  if (reusable) {
    // A page none of whose ids is a UID has nothing to refresh: list it afresh.
    auto uids = cached_uids(reusable->messages);
    if (!uids.empty())
      co_return co_await incremental_page(session, folder_id, *box, count, limit, *reusable, uids, sync,
                                          std::move(flags));
  }
  // A flags fetch that went along with the SELECT may have brought news of messages expunged since:
  // the positions are those of now.
  count.take(session);
  if (count.exists == 0 || offset >= count.exists) co_return empty_page(count.exists, sync);
  co_return co_await full_page(session, folder_id, *box, count, offset, limit, sync);
}

}  // namespace imap
