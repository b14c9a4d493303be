#pragma once
// Attachments handed to the desktop: save_attachment (into the downloads folder, shown in the
// file manager) and open_attachment / open_file_data (a private copy opened by the handler the
// user chose for its type), with the one rule by which attachment names become file names.
#include <sys/types.h>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commands/command_args.hpp"
#include "commands/message_args.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace commands {

using core::AppError;
using core::AppState;
using core::fail;
using core::Result;

// The folders the commands write to, resolved anew on every use; the error is the resolver's text.
struct Places {
  using Resolver = std::function<std::expected<std::filesystem::path, std::string>()>;
  Resolver downloads;
  Resolver cache;  // the application cache folder
  // The desktop's downloads folder and the framework's cache folder.
  static Places desktop();
};

// An attachment name as a file name of one folder: bidi controls and zero-width characters are
// removed (they make a name read as another), "/", ":", "\" and NUL become "_", Unicode white
// space is trimmed from both ends, other control characters become "_", an empty name or "." or
// ".." is "attachment", and leading dots become "_" so nothing is saved hidden.
std::string safe_file_name(std::string_view name);

// The n-th candidate for a cleaned name: the name itself for 0, else "{stem} ({n}){ext}", the
// extension starting at the last dot that is not the first character. A candidate longer than
// `limit` bytes (the file system's longest name) is shortened at a UTF-8 character boundary: the
// stem gives way and the extension stays, unless the extension alone leaves no room for the stem.
std::string numbered_name(std::string_view clean, std::uint64_t n, std::size_t limit = 255);

// Whether the name ends (ASCII case-insensitively) with a calendar suffix: .ics .ical
// .icalendar .ifb .vcs.
bool is_calendar_file(std::string_view name);

// Whether a default handler given this file could run code: desktop entries, executables,
// scripts and installers, by extension, by the declared type, or by the type the desktop would
// see in the name and the first bytes (each type as itself: the handler the opener runs is the
// one of the file's own type, not of the types the MIME database derives it from). Reads the
// MIME database: blocking.
bool runs_code(std::string_view name, std::string_view declared_type, std::string_view data);

// Runs a file job (returning a Result) on the blocking pool; a job that could not run is the I/O
// error "background task failed".
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(F job) {
  auto done = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  if (!done) co_return fail(AppError::io(std::move(done.error())));
  co_return std::move(*done);
}

// Creates a new file for the cleaned name in `folder` and writes the bytes: the name, else the
// first free "name (n).ext", each shortened to the longest name the folder's file system takes
// (see numbered_name). Creation is exclusive and never goes through an existing entry, a
// symbolic link (dangling or not) included, so concurrent saves each get their own file. `mode`
// is applied before the umask and never carries an execute bit. A failed write removes the file.
// Blocking.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, std::string_view clean,
                                             std::string_view bytes, mode_t mode);

// save_attachment: the path written, as text.
boost::asio::awaitable<Result<platform::json::Value>> save_attachment(const Places& places, AppState& state,
                                                                      std::string account_id, std::string folder_id,
                                                                      std::string message_id,
                                                                      std::string attachment_id);
boost::asio::awaitable<Result<platform::json::Value>> save_attachment(AppState& state, std::string account_id,
                                                                      std::string folder_id, std::string message_id,
                                                                      std::string attachment_id);

// Writes a private copy (a fresh 0700 folder under "attachments" in the cache folder, the file
// 0600) and opens it: with the default handler of `handler_type` when one is given, else with the
// default handler for the file. A file that could run code is refused with a sentence before
// anything is written.
boost::asio::awaitable<Result<void>> open_with_default_app(const Places& places, std::string name, std::string bytes,
                                                           std::string declared_type,
                                                           std::optional<std::string> handler_type);

// open_attachment: calendar files go to the calendar (the handler of text/calendar), named
// "*.ics"; everything else to the default handler. Null on success.
boost::asio::awaitable<Result<platform::json::Value>> open_attachment(const Places& places, AppState& state,
                                                                      std::string account_id, std::string folder_id,
                                                                      std::string message_id,
                                                                      std::string attachment_id);
boost::asio::awaitable<Result<platform::json::Value>> open_attachment(AppState& state, std::string account_id,
                                                                      std::string folder_id, std::string message_id,
                                                                      std::string attachment_id);

// open_file_data: a file the interface holds (base64 bytes), always to its default handler.
boost::asio::awaitable<Result<platform::json::Value>> open_file_data(const Places& places, std::string name,
                                                                     std::string data);

// The commands, with the desktop's places.
platform::runtime::Task<Result<platform::json::Value>> save_attachment_command(AttachmentArgs args);
platform::runtime::Task<Result<platform::json::Value>> open_attachment_command(AttachmentArgs args);

struct OpenFileDataArgs {
  std::string name;
  std::string data;
  static constexpr auto keys() {
    return std::tuple{arg("name", &OpenFileDataArgs::name), arg("data", &OpenFileDataArgs::data)};
  }
};
platform::runtime::Task<Result<platform::json::Value>> open_file_data_command(OpenFileDataArgs args);

}  // namespace commands
