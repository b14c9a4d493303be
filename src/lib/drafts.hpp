#pragma once
// save_draft and delete_draft. The interface keeps the chain of a composition's drafts: each
// save names the previous draft (replaceId) and gets the next id. IMAP appends anew and removes
// the replaced version; Graph creates the message once and updates it in place.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/app_state.hpp"
#include "lib/error.hpp"
#include "lib/outgoing.hpp"

namespace lib {

// The new draft's id.
boost::asio::awaitable<Result<std::string>> save_draft(AppState& state, std::string account_id, OutgoingMessage message,
                                                       std::string drafts_folder_id,
                                                       std::optional<std::string> replace_id,
                                                       std::optional<std::string> trash_folder_id);

boost::asio::awaitable<Result<void>> delete_draft(AppState& state, std::string account_id,
                                                  std::string drafts_folder_id, std::string draft_id,
                                                  std::optional<std::string> trash_folder_id);

}  // namespace lib
