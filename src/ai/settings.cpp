/*
 * Keeps the provider, model and server address in a JSON file in the data folder, and the API keys
 * apart from it in the credential store. Loading falls back to defaults on any failure, while
 * saving reports what went wrong. The reader and both writers spell the same three member names
 * and must change together. Provider names serve in the file and in the key entries alike, so
 * renaming one loses both a saved choice and its key.
 */
#include "ai/settings.hpp"

#include "credentials/credentials.hpp"
#include "platform/encoding/text.hpp"
#include "platform/files/files.hpp"

namespace ai {

namespace files = platform::files;
namespace json = platform::json;
using core::AppError;
using core::fail;
using json::Read;
using json::Value;

std::string_view trim_unicode_space(std::string_view text) { return platform::encoding::trim_unicode(text); }

// The enum value is the index into the table, so both must keep the same order and length.
std::string_view provider_name(AiProvider provider) { return kProviderNames[static_cast<std::size_t>(provider)]; }

// Accepts "ollama" as well as {"ollama": null}. The size is checked first, since an empty object
// has no first member to read.
Read<AiProvider> read_provider(const Value& v) {
  if (v.is_object()) {
    // The externally tagged form of a unit variant: {"ollama": null}.
    if (v.size() != 1) return std::unexpected(json::invalid_type(v, "enum AiProvider"));
    auto it = v.begin();
    auto index = json::read_variant(Value(it.key()), kProviderNames, "AiProvider");
    if (!index) return std::unexpected(index.error());
    if (!it.value().is_null()) return std::unexpected(json::invalid_type(it.value(), "unit variant"));
    return static_cast<AiProvider>(*index);
  }
  auto index = json::read_variant(v, kProviderNames, "AiProvider");
  if (!index) return std::unexpected(index.error());
  return static_cast<AiProvider>(*index);
}

// The slots follow the order of `members`, so s[0] is the provider; reordering the names means
// renumbering the reads.
Read<AiSettings> read_settings(const Value& v) {
  static constexpr std::array<std::string_view, 3> members{"provider", "model", "baseUrl"};
  auto slots = json::read_record(v, "struct AiSettings", members, 0);
  if (!slots) return std::unexpected(slots.error());
  const auto& s = *slots;
  AiSettings out;
  auto provider = json::optional_field(s[0], read_provider);
  if (!provider) return std::unexpected(provider.error());
  out.provider = *provider;
  auto model = json::defaulted_field(s[1], json::read_string, std::string());
  if (!model) return std::unexpected(model.error());
  out.model = std::move(*model);
  auto base = json::defaulted_field(s[2], json::read_string, std::string());
  if (!base) return std::unexpected(base.error());
  out.base_url = std::move(*base);
  return out;
}

Value settings_value(const AiSettings& settings) {
  Value v = Value::object();
  v["provider"] = settings.provider ? Value(std::string(provider_name(*settings.provider))) : Value(nullptr);
  v["model"] = settings.model;
  v["baseUrl"] = settings.base_url;
  return v;
}

std::string settings_file_text(const AiSettings& settings) {
  std::string out;
  json::Writer w(out, json::Writer::Style::pretty);
  w.begin_object();
  w.key("provider");
  if (settings.provider)
    w.string(provider_name(*settings.provider));
  else
    w.null();
  w.field("model", settings.model);
  w.field("baseUrl", settings.base_url);
  w.end_object();
  return out;
}

std::filesystem::path settings_path(const std::filesystem::path& data_dir) { return data_dir / "ai.json"; }

AiSettings load_settings(const std::filesystem::path& data_dir) {
  auto text = files::read_file(settings_path(data_dir));
  if (!text) return {};
  auto settings = json::parse_as(*text, read_settings);
  // One malformed member discards the whole file, the valid members included.
  if (!settings) return {};
  return std::move(*settings);
}

core::Result<void> save_settings(const std::filesystem::path& data_dir, const AiSettings& settings) {
  const auto path = settings_path(data_dir);
  if (auto made = files::create_parent(path); !made) return fail(AppError::io(made.error()));
  auto tmp = path;
  // "ai.json" becomes "ai.json.tmp" in the same folder, which keeps the rename within one file
  // system.
  tmp.replace_extension("json.tmp");
  // A failed rename leaves the temporary file behind; the next save overwrites it.
  auto replaced = files::replace(path, tmp, settings_file_text(settings), {.remove_tmp_on_failure = false});
  if (!replaced) return fail(AppError::io(replaced.error()));
  return {};
}

// Ollama's entry, for example, is "ai:ollama".
std::string key_name(AiProvider provider) { return "ai:" + std::string(provider_name(provider)); }

std::optional<std::string> stored_key(AiProvider provider) {
  // A failed load and an absent key look the same to the caller.
  auto key = credentials::load(key_name(provider));
  if (!key) return std::nullopt;
  return std::move(*key);
}

bool has_key(AiProvider provider) { return credentials::load(key_name(provider)).has_value(); }

core::Result<void> set_key(AiProvider provider, std::string_view key) {
  std::string_view trimmed = trim_unicode_space(key);
  // A blank key is refused before the store is touched, so the old key stays; removal goes through
  // `delete_key`.
  if (trimmed.empty()) return fail(AppError::message("Enter an API key"));
  auto stored = credentials::store(key_name(provider), trimmed);
  if (!stored) return fail(stored.error());
  return {};
}

void delete_key(AiProvider provider) { credentials::delete_entry(key_name(provider)); }

}  // namespace ai
