#include "ai/settings.hpp"

#include "credentials/credentials.hpp"
#include "platform/files/files.hpp"

namespace ai {

namespace files = platform::files;
namespace json = platform::json;
using json::Read;
using json::Value;
using core::AppError;
using core::fail;

namespace {
// The code point of the UTF-8 sequence at the start of s and its length; {0, 0} when s is empty or
// does not start with a well-formed sequence.
std::pair<char32_t, std::size_t> decode_first(std::string_view s) {
  if (s.empty()) return {0, 0};
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || s.size() < len) return {0, 0};
  char32_t cp = c & (0x3F >> (len - 1));
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  return {cp, len};
}

// The length of the UTF-8 sequence that ends s, or 0.
std::size_t last_sequence_length(std::string_view s) {
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    unsigned char c = static_cast<unsigned char>(s[s.size() - len]);
    if ((c & 0xC0) != 0x80) return decode_first(s.substr(s.size() - len)).second == len ? len : 0;
  }
  return 0;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  while (true) {
    auto [cp, len] = decode_first(text);
    if (len == 0 || !is_white_space(cp)) break;
    text.remove_prefix(len);
  }
  while (true) {
    std::size_t len = last_sequence_length(text);
    if (len == 0 || !is_white_space(decode_first(text.substr(text.size() - len)).first)) break;
    text.remove_suffix(len);
  }
  return text;
}

std::string_view provider_name(AiProvider provider) { return kProviderNames[static_cast<std::size_t>(provider)]; }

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
  if (!settings) return {};
  return std::move(*settings);
}

core::Result<void> save_settings(const std::filesystem::path& data_dir, const AiSettings& settings) {
  const auto path = settings_path(data_dir);
  if (auto made = files::create_parent(path); !made) return fail(AppError::io(made.error()));
  auto tmp = path;
  tmp.replace_extension("json.tmp");
  // A failed rename leaves the temporary file behind; the next save overwrites it.
  auto replaced = files::replace(path, tmp, settings_file_text(settings), {.remove_tmp_on_failure = false});
  if (!replaced) return fail(AppError::io(replaced.error()));
  return {};
}

std::string key_name(AiProvider provider) { return "ai:" + std::string(provider_name(provider)); }

std::optional<std::string> stored_key(AiProvider provider) {
  auto key = credentials::load(key_name(provider));
  if (!key) return std::nullopt;
  return std::move(*key);
}

bool has_key(AiProvider provider) { return credentials::load(key_name(provider)).has_value(); }

core::Result<void> set_key(AiProvider provider, std::string_view key) {
  std::string_view trimmed = trim_unicode_space(key);
  if (trimmed.empty()) return fail(AppError::message("Enter an API key"));
  auto stored = credentials::store(key_name(provider), trimmed);
  if (!stored) return fail(stored.error());
  return {};
}

void delete_key(AiProvider provider) { credentials::delete_entry(key_name(provider)); }

}  // namespace ai
