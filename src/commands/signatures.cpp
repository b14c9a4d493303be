/*
 * Keeps the mail signatures and their settings in signatures.json in the data folder. Saving goes
 * from SignatureSettings through pretty to a temporary file that replaces the old one; loading
 * reads and parses that file and falls back to default settings. The same serialize methods write
 * the file and the answer of get_signatures, so a change to them alters both and has to be matched
 * in deserialize.
 */
#include "commands/signatures.hpp"

#include <cstring>

#include "platform/files/files.hpp"

namespace commands {

using core::AppError;
using core::fail;
using core::Result;

namespace json = platform::json;
namespace fs = std::filesystem;

void Signature::serialize(json::Writer& w) const {
  w.begin_object();
  w.field("id", id);
  w.field("name", name);
  w.field("html", html);
  w.end_object();
}

// Reads the record by slots: s[0] to s[2] follow the order of members, so the two must be changed
// together. All three values are required, and the first bad one fails the whole signature.
json::Read<Signature> Signature::deserialize(const json::Value& v) {
  static constexpr std::array<std::string_view, 3> members{"id", "name", "html"};
  auto slots = json::read_record(v, "struct Signature", members);
  if (!slots) return std::unexpected(std::move(slots.error()));
  const auto& s = *slots;
  Signature sig;
  auto id = json::required_field(s[0], "id", json::read_string);
  if (!id) return std::unexpected(std::move(id.error()));
  auto name = json::required_field(s[1], "name", json::read_string);
  if (!name) return std::unexpected(std::move(name.error()));
  auto html = json::required_field(s[2], "html", json::read_string);
  if (!html) return std::unexpected(std::move(html.error()));
  sig.id = std::move(*id);
  sig.name = std::move(*name);
  sig.html = std::move(*html);
  return sig;
}

void SignatureSettings::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("signatures");
  w.begin_array();
  for (const auto& s : signatures) s.serialize(w);
  w.end_array();
  w.key("accountDefaults");
  w.begin_object();
  for (const auto& [account, signature] : account_defaults) w.field(account, signature);
  w.end_object();
  json::write_pretty_field(w, "placeAboveQuote", place_above_quote);
  json::write_pretty_field(w, "matchFont", match_font);
  w.end_object();
}

json::Read<SignatureSettings> SignatureSettings::deserialize(const json::Value& v) {
  static constexpr std::array<std::string_view, 4> members{"signatures", "accountDefaults", "placeAboveQuote",
                                                           "matchFont"};
  // In array form every value may be left off from the end.
  auto slots = json::read_record(v, "struct SignatureSettings", members, 0);
  if (!slots) return std::unexpected(std::move(slots.error()));
  const auto& s = *slots;
  SignatureSettings out;
  // A value that is left out takes the default given here: {} reads as no signatures, no account
  // defaults, placeAboveQuote true and matchFont false. A malformed value fails the whole read,
  // one bad signature in the list included.
  auto list = json::defaulted_field(
      s[0], [](const json::Value& x) { return json::read_list(x, Signature::deserialize); }, std::vector<Signature>{});
  if (!list) return std::unexpected(std::move(list.error()));
  auto defaults = json::defaulted_field(s[1], json::read_string_map, std::map<std::string, std::string>{});
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  auto above = json::defaulted_field(s[2], json::read_bool, true);
  if (!above) return std::unexpected(std::move(above.error()));
  auto match = json::defaulted_field(s[3], json::read_bool, false);
  if (!match) return std::unexpected(std::move(match.error()));
  out.signatures = std::move(*list);
  out.account_defaults = std::move(*defaults);
  out.place_above_quote = *above;
  out.match_font = *match;
  return out;
}

namespace signatures {

fs::path path(const fs::path& data_dir) { return data_dir / "signatures.json"; }

std::string pretty(const SignatureSettings& settings) {
  std::string out;
  json::Writer w(out, json::Writer::Style::pretty);
  settings.serialize(w);
  return out;
}

}  // namespace signatures

SignatureSettings load_signatures(const fs::path& data_dir) {
  // Not through a stream: libstdc++'s file buffer throws when a read fails after the open (the
  // path is a folder, a disk error), whatever the stream's exception mask says.
  auto text = platform::files::read_file(signatures::path(data_dir));
  // A missing or unreadable file and text that does not parse both give default settings, so the
  // caller cannot tell these cases apart.
  if (!text) return {};
  auto parsed = json::parse_as(*text, SignatureSettings::deserialize);
  if (!parsed) return {};
  return std::move(*parsed);
}

Result<json::Value> get_signatures(const fs::path& data_dir) {
  std::string out;
  json::Writer w(out);
  // Goes through text because the types serialize to a Writer, while the command has to answer a
  // Value.
  load_signatures(data_dir).serialize(w);
  auto v = json::parse(out);  // our own compact output always parses
  if (!v) return fail(AppError::json(v.error()));
  return std::move(*v);
}

Result<json::Value> save_signatures(const fs::path& data_dir, const SignatureSettings& settings) {
  fs::path file = signatures::path(data_dir);
  // An empty data_dir leaves just the file name, with no folder to create.
  if (file.has_parent_path()) {
    auto made = platform::files::create_parent(file);
    if (!made) return fail(AppError::io(std::move(made.error())));
  }
  fs::path tmp = file;
  // signatures.json becomes signatures.json.tmp, as only the last extension is replaced. It lies
  // in the same folder, so the replacement need not cross file systems.
  tmp.replace_extension("json.tmp");
  // On failure the temporary file is left in place, and the error number is turned into the
  // message.
  auto replaced =
      platform::files::replace_or_errno(file, tmp, signatures::pretty(settings), {.remove_tmp_on_failure = false});
  if (!replaced) return fail(AppError::io(std::strerror(replaced.error())));
  return json::Value(nullptr);
}

Result<json::Value> get_signatures_command(NoArgs) {
  auto dir = platform::framework::app_data_dir();
  // Having no data folder is an error, unlike a missing file inside it.
  if (!dir) return fail(AppError::message(dir.error()));
  return get_signatures(*dir);
}

Result<json::Value> save_signatures_command(SaveSignaturesArgs args) {
  auto dir = platform::framework::app_data_dir();
  if (!dir) return fail(AppError::message(dir.error()));
  return save_signatures(*dir, args.settings);
}

}  // namespace commands
