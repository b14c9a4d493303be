#pragma once
// The folder-wide commands: search_messages, empty_folder and create_folder, over IMAP (slot A)
// or Microsoft Graph. None of them writes a cache file; a search records the correspondents of
// its hits like a listed page.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cache/records.hpp"
#include "lib/error.hpp"

namespace recent {
class RecentAddresses;
}

namespace lib {

struct AppState;

inline constexpr std::string_view kEnterFolderName = "Enter a name for the folder.";
inline constexpr std::string_view kControlInFolderName =
    "Folder names can't contain line breaks, tabs or other control characters.";

// `text` without Unicode white space at either end.
std::string_view trim_folder_name(std::string_view text);

boost::asio::awaitable<Result<cache::MessagePage>> search_messages(AppState& state, recent::RecentAddresses& recent,
                                                                   std::string account_id, std::string folder_id,
                                                                   std::string query);

boost::asio::awaitable<Result<void>> empty_folder(AppState& state, std::string account_id, std::string folder_id);

// An empty name (after trimming), or one holding a C0 control character (CR, LF, NUL, tab, ...),
// is refused before the account is looked up.
boost::asio::awaitable<Result<cache::Folder>> create_folder(AppState& state, std::string account_id,
                                                            std::string name, std::optional<std::string> parent_id);

}  // namespace lib
