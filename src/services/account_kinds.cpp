/*
 * Answers questions about an account from its kind alone: which contacts directory it has, and
 * whether its servers are the user's.
 */
#include "services/account_kinds.hpp"

namespace services {

using core::ProviderKind;

ContactsDirectory contacts_directory(const core::AccountConfig& account) {
  switch (account.kind) {
    case ProviderKind::Gmail: return ContactsDirectory::GooglePeople;
    case ProviderKind::Microsoft: return ContactsDirectory::MicrosoftGraph;
    case ProviderKind::Imap:
    case ProviderKind::Icloud: return ContactsDirectory::None;
  }
  // Reached only by a kind value that matches no case.
  return ContactsDirectory::None;
}

bool servers_are_users(const core::AccountConfig& account) { return account.kind == ProviderKind::Imap; }

}  // namespace services
