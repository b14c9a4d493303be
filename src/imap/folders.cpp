#include "imap/folders.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "platform/encoding/encoding.hpp"
#include "platform/imap/parser.hpp"
#include "platform/mime/text.hpp"

namespace imap {

namespace pi = platform::imap;
using cache::Folder;
using cache::FolderRole;
using core::fail;

namespace {

constexpr std::array<std::pair<std::string_view, FolderRole::Kind>, 7> kSpecialUse{{
    {"\\All", FolderRole::All},
    {"\\Archive", FolderRole::Archive},
    {"\\Drafts", FolderRole::Drafts},
    {"\\Flagged", FolderRole::Flagged},
    {"\\Junk", FolderRole::Junk},
    {"\\Sent", FolderRole::Sent},
    {"\\Trash", FolderRole::Trash},
}};

constexpr std::array<std::pair<std::string_view, FolderRole::Kind>, 15> kNames{{
    {"bin", FolderRole::Trash},
    {"sent", FolderRole::Sent},
    {"junk", FolderRole::Junk},
    {"spam", FolderRole::Junk},
    {"trash", FolderRole::Trash},
    {"drafts", FolderRole::Drafts},
    {"archive", FolderRole::Archive},
    {"archives", FolderRole::Archive},
    {"sent mail", FolderRole::Sent},
    {"sent items", FolderRole::Sent},
    {"junk email", FolderRole::Junk},
    {"junk e-mail", FolderRole::Junk},
    {"sent messages", FolderRole::Sent},
    {"deleted items", FolderRole::Trash},
    {"deleted messages", FolderRole::Trash},
}};

constexpr std::array<std::string_view, 2> kGmailParents{"[Gmail]", "[Google Mail]"};

// One shifted piece ("," for "/", trailing "=" ignored, no padding, zero spare bits) as UTF-16
// big-endian code units, strictly paired; none when any of that fails.
std::optional<std::string> decode_shifted(std::string_view encoded) {
  while (!encoded.empty() && encoded.back() == '=') encoded.remove_suffix(1);
  if (encoded.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  bytes.reserve(encoded.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : encoded) {
    int v = platform::mime::base64_value(c == ',' ? '/' : c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;

  std::string out;
  const std::size_t units = bytes.size() / 2;  // a last odd byte is ignored
  auto unit = [&](std::size_t i) {
    return static_cast<char16_t>((static_cast<unsigned char>(bytes[2 * i]) << 8) |
                                 static_cast<unsigned char>(bytes[2 * i + 1]));
  };
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u >= 0xd800 && u <= 0xdbff) {
      if (i + 1 >= units) return std::nullopt;
      char16_t low = unit(i + 1);
      if (low < 0xdc00 || low > 0xdfff) return std::nullopt;
      platform::encoding::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xd800) << 10) + (low - 0xdc00));
      ++i;
    } else if (u >= 0xdc00 && u <= 0xdfff) {
      return std::nullopt;
    } else {
      platform::encoding::append_utf8(out, u);
    }
  }
  return out;
}

std::uint32_t count(const pi::MailboxStatus& status, std::string_view item) {
  auto v = status.get(item).value_or(0);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

struct Entry {
  const pi::ListEntry* list;
  bool selectable;
  std::optional<FolderRole> attribute;
  std::optional<FolderRole> role;
};

// The name an entry's parent would have: the name up to its last delimiter, INBOX in capitals
// (the name is case-blind). None at the top.
std::optional<std::string> parent_name(const pi::ListEntry& entry) {
  if (!entry.delimiter || entry.delimiter->empty()) return std::nullopt;
  std::size_t at = entry.name.rfind(*entry.delimiter);
  if (at == std::string::npos || at == 0) return std::nullopt;
  std::string parent = entry.name.substr(0, at);
  if (pi::parse::iequals(parent, "INBOX")) parent = "INBOX";
  return parent;
}

// The positions of the entries in tree order: each folder followed by its descendants, so that a
// list indented by depth nests every folder under its own parent. A server may name children
// before their parent (dovecot lists INBOX last, after its children). Siblings, and folders whose
// parent is not listed, keep LIST order.
std::vector<std::size_t> tree_order(const std::vector<Entry>& entries) {
  const std::size_t n = entries.size();
  std::map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < n; ++i) {
    std::string name = entries[i].list->name;
    if (pi::parse::iequals(name, "INBOX")) name = "INBOX";
    first.try_emplace(std::move(name), i);
  }
  // A parent's name is shorter than its child's, so following parents always ends at the top.
  std::vector<std::vector<std::size_t>> children(n);
  std::vector<bool> top(n, true);
  for (std::size_t i = 0; i < n; ++i) {
    auto parent = parent_name(*entries[i].list);
    if (!parent) continue;
    auto it = first.find(*parent);
    if (it == first.end() || it->second == i) continue;
    children[it->second].push_back(i);
    top[i] = false;
  }
  std::vector<std::size_t> order;
  order.reserve(n);
  // An explicit stack, children pushed last first: a hierarchy may go deeper than the call stack.
  std::vector<std::size_t> stack;
  for (std::size_t r = 0; r < n; ++r) {
    if (!top[r]) continue;
    stack.push_back(r);
    while (!stack.empty()) {
      std::size_t i = stack.back();
      stack.pop_back();
      order.push_back(i);
      stack.insert(stack.end(), children[i].rbegin(), children[i].rend());
    }
  }
  return order;
}

}  // namespace

std::optional<FolderRole> attribute_role(const pi::ListEntry& entry) {
  std::optional<FolderRole> role;
  for (const auto& a : entry.attributes)
    for (const auto& [name, kind] : kSpecialUse)
      if (pi::parse::iequals(a, name)) role = FolderRole(kind);
  return role;
}

std::optional<FolderRole> name_role(std::string_view name) {
  for (const auto& [text, kind] : kNames)
    if (pi::parse::iequals(name, text)) return FolderRole(kind);
  return std::nullopt;
}

std::string decode_folder_name(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  std::size_t amp = segment.find('&');
  out.append(segment.substr(0, amp));
  while (amp != std::string_view::npos) {
    std::size_t next = segment.find('&', amp + 1);
    std::string_view piece =
        segment.substr(amp + 1, next == std::string_view::npos ? std::string_view::npos : next - amp - 1);
    amp = next;
    std::size_t dash = piece.find('-');
    std::string_view encoded = piece.substr(0, dash);
    std::string_view rest = dash == std::string_view::npos ? std::string_view() : piece.substr(dash + 1);
    if (encoded.empty()) {
      out += '&';
    } else if (auto text = decode_shifted(encoded)) {
      out += *text;
    } else {
      out += '&';
      out.append(encoded);
      out += '-';
    }
    out.append(rest);
  }
  return out;
}

Task<void> catch_up_selected(pi::Session& session) {
  if (!session.may_have_mailbox_selected()) co_return core::Result<void>{};
  auto synced = co_await session.noop();
  if (!synced && synced.error().is_connection_level()) co_return fail(to_app_error(synced.error()));
  co_return core::Result<void>{};
}

Task<std::vector<Folder>> list_folders(pi::Session& session) {
  auto caught_up = co_await catch_up_selected(session);
  if (!caught_up) co_return fail(std::move(caught_up.error()));
  auto listed = co_await session.list("", "*");
  if (!listed) co_return fail(to_app_error(listed.error()));

  std::vector<Entry> entries;
  entries.reserve(listed->size());
  for (const auto& l : *listed)
    entries.push_back({&l, !l.has_attribute("\\Noselect"), attribute_role(l), std::nullopt});

  const pi::ListEntry* gmail = nullptr;
  for (const auto& e : entries) {
    if (!e.selectable && std::find(kGmailParents.begin(), kGmailParents.end(), e.list->name) != kGmailParents.end()) {
      gmail = e.list;
      break;
    }
  }
  std::string gmail_prefix;
  if (gmail) gmail_prefix = gmail->name + gmail->delimiter.value_or("/");

  // Each role goes to the first folder in LIST order that earns it; a name earns a role only when
  // no folder carries that role as an attribute.
  std::set<FolderRole::Kind> attributed, given;
  for (const auto& e : entries)
    if (e.attribute) attributed.insert(e.attribute->kind);
  for (auto& e : entries) {
    std::optional<FolderRole> role;
    if (pi::parse::iequals(e.list->name, "INBOX")) {
      role = FolderRole::Inbox;
    } else if (e.attribute) {
      role = e.attribute;
    } else if (auto by_name = name_role(e.list->name); by_name && !attributed.contains(by_name->kind)) {
      role = by_name;
    }
    if (role && given.insert(role->kind).second) e.role = role;
  }

  std::vector<Folder> out;
  out.reserve(entries.size());
  for (std::size_t at : tree_order(entries)) {
    const Entry& e = entries[at];
    const auto& name = e.list->name;
    if (gmail && name == gmail->name) continue;
    std::string_view segment = name;
    std::uint32_t depth = 0;
    if (e.list->delimiter && !e.list->delimiter->empty()) {
      const std::string& d = *e.list->delimiter;
      std::size_t from = 0;
      for (std::size_t at = name.find(d); at != std::string::npos; at = name.find(d, from)) {
        ++depth;
        from = at + d.size();
      }
      segment = std::string_view(name).substr(from);
    }
    if (gmail && name.starts_with(gmail_prefix) && depth > 0) --depth;

    Folder f;
    f.id = name;
    f.role = e.role;
    f.depth = depth;
    f.selectable = e.selectable;
    if (e.selectable) {
      auto status = co_await session.status(name, "(MESSAGES UNSEEN)");
      if (status) {
        f.total = count(*status, "MESSAGES");
        f.unread = count(*status, "UNSEEN");
      } else if (status.error().is_connection_level()) {
        // The connection is gone: every later folder would read as empty. Fail the whole list so
        // it is taken again on a fresh connection instead of caching zeros.
        co_return fail(to_app_error(status.error()));
      }
    }
    f.name = e.role && *e.role == FolderRole::Inbox ? std::string("Inbox") : decode_folder_name(segment);
    out.push_back(std::move(f));
  }
  co_return out;
}

}  // namespace imap
