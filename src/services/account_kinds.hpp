#pragma once
// What an account's kind decides beside its mail service: where the account's contacts are read,
// and whether its servers are the user's to change. Asked here, so no caller looks at the kind.
#include "core/accounts.hpp"

namespace services {

// The directory an account's contacts come from, signed in to on its own (a token of its own,
// with a contacts scope): Google People for Gmail, Microsoft Graph for a Microsoft account.
enum class ContactsDirectory { None, GooglePeople, MicrosoftGraph };
ContactsDirectory contacts_directory(const core::AccountConfig& account);

// True when the account's IMAP and SMTP servers are the user's own choice; a preset's (Gmail,
// iCloud) and a Graph account's are the provider's and stay as they are.
bool servers_are_users(const core::AccountConfig& account);

}  // namespace services
