#pragma once
// An IMAP account's folder list: one LIST "" *, then STATUS (MESSAGES UNSEEN) per selectable
// folder. Roles come from INBOX, the special-use attributes and a table of well-known names,
// each role going to the first folder that earns it; a Gmail-style "[Gmail]" parent is left out
// and its children move up a level; display names are the last path segment, decoded from
// modified UTF-7 piece by piece so that one broken piece does not lose the rest of the name.
// The list is in tree order, each folder followed by its descendants.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.hpp"
#include "imap/connect.hpp"
#include "platform/imap/response.hpp"
#include "platform/imap/session.hpp"

namespace imap {

// The role of the last special-use attribute of the entry, if any.
std::optional<cache::FolderRole> attribute_role(const platform::imap::ListEntry& entry);
// The role a whole mailbox name earns by itself ("Sent Items", "spam", ...), compared in lower case.
std::optional<cache::FolderRole> name_role(std::string_view name);

// A mailbox-name segment for display. Pieces that do not decode stay as they were sent.
std::string decode_folder_name(std::string_view segment);

// The folders in tree order (siblings in LIST order), with roles, depths and counts.
Task<std::vector<cache::Folder>> list_folders(platform::imap::Session& session);

// Brings the session's view of the mailbox it has selected up to date. A server answers STATUS on
// that mailbox from this view (dovecot does), which a change made on another connection reaches
// only with a command that syncs: counts read after this are the server's own.
Task<void> catch_up_selected(platform::imap::Session& session);

}  // namespace imap
