#pragma once
// What the desktop offers for files handed to other applications, through GIO: the user's
// downloads folder, showing a file in the file manager, opening a file or an address with the
// handler the user chose for its type, and the shared MIME database's content types. A program
// started here gets this process's environment without the variables set for its own helpers
// (platform/process).
//
// Every call may block (D-Bus round trips, reading the MIME database, starting a program): run
// them on the blocking pool, never on the main thread or an async worker.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::desktop {

// The XDG downloads folder (XDG_DOWNLOAD_DIR of user-dirs.dirs), which may not exist. When the
// desktop names none, Downloads in the home folder, made (private to the user) when missing;
// "unknown path" only without a home folder.
std::expected<std::filesystem::path, std::string> downloads_dir();

// Asks the file manager (org.freedesktop.FileManager1.ShowItems on the session bus) to show the
// file selected in a window. The error is the bus's message.
std::expected<void, std::string> reveal(const std::filesystem::path& file);

// Opens the file with the default handler for its content type.
std::expected<void, std::string> open_default(const std::filesystem::path& file);

// Opens an address (a web or mailto: link, say) with the default handler for its scheme. The
// error is GIO's message, or `otherwise` when it gives none.
std::expected<void, std::string> open_uri(const std::string& uri, std::string_view otherwise);

// Opens the file with the default handler of `content_type` (for instance every calendar file
// with the calendar, whatever its name says).
std::expected<void, std::string> open_with_handler_of(const std::filesystem::path& file, std::string_view content_type);

// The content type GIO would give a file of this name and these first bytes (only the start of
// `data` is sniffed). Empty `data` guesses from the name alone.
std::string guess_content_type(std::string_view name, std::string_view data);

// Whether two content types are the same type of the shared MIME database (one may be an alias of
// the other). A subclass is not the same type.
bool content_type_equals(std::string_view a, std::string_view b);

}  // namespace platform::desktop
