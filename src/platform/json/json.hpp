#pragma once
// The strict JSON layer every record and command argument goes through.
//
// Reading: `parse` turns text into a Value and refuses what nlohmann lets pass (a byte order mark,
// a member given twice, absurd nesting). nlohmann's own conversions are lax too (get<uint32_t> takes
// 5.0 and -1), so every scalar goes through the readers below, which check type and range. Records
// are read in object form (members by name, unknown ones skipped) or array form (values by
// position) through `read_record`. Every reader answers a message in one style:
//   invalid type: floating point `1.5`, expected u32
//   invalid value: integer `-1`, expected u32
//   missing field `id`            duplicate field `id`
//   invalid length 1, expected struct EmailAddress with 2 elements
//   unknown variant `Red`, expected one of `red`, `orange`
//   trailing characters at line 1 column 12
//
// Writing: `Writer` appends exact JSON to a byte buffer, compact (no white space at all) or pretty
// (two spaces per level, no final line break). Texts are written as raw UTF-8 with only the quote,
// the backslash and U+0000..U+001F escaped; bytes that are not UTF-8 become U+FFFD, so a writer
// never fails.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// In a record reader: unwraps one member read into `out`, or returns its message from the
// enclosing function.
#define LP_TAKE(out, expr)                                      \
  do {                                                          \
    auto lp_r = (expr);                                         \
    if (!lp_r) return std::unexpected(std::move(lp_r.error())); \
    (out) = std::move(*lp_r);                                   \
  } while (0)

namespace platform::json {

using Value = nlohmann::ordered_json;
using ReadResult = std::string;  // the reader's message on failure

template <typename T>
using Read = std::expected<T, std::string>;

// ---------------------------------------------------------------------------------------------
// Parsing

enum class Duplicates {
  refuse,                    // a member given twice anywhere is an error
  keep_last_in_outer_object  // the outermost object keeps the later value; nested objects refuse
};

// Parses text as one JSON value followed only by white space.
Read<Value> parse(std::string_view text, Duplicates duplicates = Duplicates::refuse);

// Nesting deeper than this is refused while parsing, so no recursive consumer can run out of stack.
inline constexpr std::size_t max_depth = 512;

// The member `name` of an object; none when it is missing or `v` is no object.
const Value* member(const Value& v, std::string_view name);
// That member's text when it is a string; none otherwise.
std::optional<std::string> text_member(const Value& v, std::string_view name);

// ---------------------------------------------------------------------------------------------
// Scalar readers

// "string \"abc\"", "integer `-1`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& v);
// The type-mismatch message: "invalid type: <describe(v)>, expected <expected>".
std::string invalid_type(const Value& v, std::string_view expected);
// "invalid value: <describe(v)>, expected <expected>".
std::string invalid_value(const Value& v, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

Read<std::string> read_string(const Value& v);
Read<bool> read_bool(const Value& v);
Read<std::uint32_t> read_u32(const Value& v);
Read<std::uint64_t> read_u64(const Value& v);
Read<std::int64_t> read_i64(const Value& v);
Read<std::vector<std::string>> read_string_array(const Value& v);
// null -> none, otherwise read_string.
Read<std::optional<std::string>> read_optional_string(const Value& v);
// null -> none, otherwise read_u32.
Read<std::optional<std::uint32_t>> read_optional_u32(const Value& v);
// An object whose values are all texts.
Read<std::map<std::string, std::string>> read_string_map(const Value& v);

// An array read element by element with `reader`; the first failing element fails the whole list.
template <typename F>
auto read_list(const Value& v, F&& reader) -> Read<std::vector<typename decltype(reader(v))::value_type>> {
  using T = typename decltype(reader(v))::value_type;
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = reader(e);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// An enumeration written as one of `texts`; answers the index of the text.
// Messages: "unknown variant `Red`, expected one of `red`, `orange`, ..." and, for a value that is
// not a text, "invalid type: integer `1`, expected enum <name>".
Read<std::size_t> read_variant(const Value& v, std::span<const std::string_view> texts, std::string_view name);

// ---------------------------------------------------------------------------------------------
// Records in object or array form

// Reads the member values of one record into `slots` (one per member, in declaration order): in
// object form by name, members of other names skipped; in array form by position, where at least
// `array_min` values must be present and no more than there are members. A slot stays null when the
// member is absent. `name` is the record's name in messages ("struct Folder").
std::expected<void, std::string> record_slots(const Value& v, std::string_view name,
                                              std::span<const std::string_view> members, std::size_t array_min,
                                              std::span<const Value*> slots);

template <std::size_t N>
using Slots = std::array<const Value*, N>;

template <std::size_t N>
Read<Slots<N>> read_record(const Value& v, std::string_view name, const std::array<std::string_view, N>& members,
                           std::size_t array_min = N) {
  Slots<N> slots{};
  auto r = record_slots(v, name, members, array_min, slots);
  if (!r) return std::unexpected(std::move(r.error()));
  return slots;
}

// A required member: absent is "missing field `name`", anything else goes to `reader`.
template <typename F>
auto required_field(const Value* slot, std::string_view name, F&& reader) -> decltype(reader(*slot)) {
  if (slot == nullptr) return std::unexpected(missing_field(name));
  return reader(*slot);
}

// An optional member: absent or null is none.
template <typename F>
auto optional_field(const Value* slot, F&& reader)
    -> Read<std::optional<typename decltype(reader(*slot))::value_type>> {
  using T = typename decltype(reader(*slot))::value_type;
  if (slot == nullptr || slot->is_null()) return std::optional<T>{};
  auto r = reader(*slot);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>(std::move(*r));
}

// A member with a default: absent takes `fallback`; present (null included) goes to `reader`.
template <typename F, typename T>
auto defaulted_field(const Value* slot, F&& reader, T fallback) -> decltype(reader(*slot)) {
  if (slot == nullptr) return fallback;
  return reader(*slot);
}

// Parses text and reads it with `reader` (a function of const Value&).
template <typename F>
auto parse_as(std::string_view text, F&& reader, Duplicates duplicates = Duplicates::refuse)
    -> decltype(reader(std::declval<const Value&>())) {
  auto v = parse(text, duplicates);
  if (!v) return std::unexpected(std::move(v.error()));
  return reader(*v);
}

// ---------------------------------------------------------------------------------------------
// Writing

class Writer {
public:
  enum class Style { compact, pretty };

  explicit Writer(std::string& out, Style style = Style::compact) : out_(out), style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Starts one member of the object being written: the separator, the key, the colon.
  void key(std::string_view name);

  void string(std::string_view text);
  void boolean(bool b);
  void null();
  void number(std::uint64_t n);
  void number(std::int64_t n);
  void number(std::uint32_t n) { number(static_cast<std::uint64_t>(n)); }
  // Any Value, written member by member in its own order.
  void value(const Value& v);

  // Shorthands for one member.
  void field(std::string_view name, std::string_view text) {
    key(name);
    string(text);
  }
  void field(std::string_view name, const char* text) {
    key(name);
    string(text);
  }
  void field(std::string_view name, const std::string& text) {
    key(name);
    string(text);
  }
  void field(std::string_view name, bool b) {
    key(name);
    boolean(b);
  }
  void field(std::string_view name, std::uint32_t n) {
    key(name);
    number(n);
  }
  void field(std::string_view name, std::uint64_t n) {
    key(name);
    number(n);
  }
  void field(std::string_view name, std::int64_t n) {
    key(name);
    number(n);
  }
  // An optional text: null when absent.
  void field(std::string_view name, const std::optional<std::string>& text);
  void field(std::string_view name, const std::optional<std::uint32_t>& n);
  void field(std::string_view name, const std::vector<std::string>& texts);

  std::string& buffer() { return out_; }

private:
  struct Level {
    bool object;
    bool has_members;
  };
  void before_value();
  void newline_indent(std::size_t depth);

  std::string& out_;
  Style style_;
  std::vector<Level> levels_;
};

// Appends `text` as a JSON string (quotes included).
void write_string(std::string& out, std::string_view text);

// One boolean member inside a pretty object: a line break and the indentation before it, "," first
// unless it is the object's first member; marks the object as having members.
void write_pretty_field(Writer& w, std::string_view key, bool value);

// A JSON array of records, each written by its own `serialize(Writer&)` (the folder lists).
template <typename List>
void write_folder_list(Writer& w, const List& records) {
  w.begin_array();
  for (const auto& r : records) r.serialize(w);
  w.end_array();
}

// The compact JSON of anything with `void serialize(Writer&) const`.
template <typename T>
std::string to_compact(const T& record, std::size_t capacity = 128) {
  std::string out;
  out.reserve(capacity);
  Writer w(out);
  record.serialize(w);
  return out;
}

}  // namespace platform::json
