#pragma once
// Strict JSON readers over nlohmann::ordered_json. nlohmann's own conversions are lax (get<uint32_t>
// takes 5.0 and -1), so every scalar a command or a record reads goes through these, which check
// type and range and answer a reader message in one style:
//   invalid type: floating point `1.5`, expected u32
//   invalid value: integer `-1`, expected u32
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

namespace platform::json {

using Value = nlohmann::ordered_json;
using ReadResult = std::string;  // the reader's message on failure

template <typename T>
using Read = std::expected<T, std::string>;

// "string \"abc\"", "integer `-1`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& v);
// The type-mismatch message: "invalid type: <describe(v)>, expected <expected>".
std::string invalid_type(const Value& v, std::string_view expected);

Read<std::string> read_string(const Value& v);
Read<bool> read_bool(const Value& v);
Read<std::uint32_t> read_u32(const Value& v);
Read<std::uint64_t> read_u64(const Value& v);
Read<std::int64_t> read_i64(const Value& v);
Read<std::vector<std::string>> read_string_array(const Value& v);
// null -> none, otherwise read_string.
Read<std::optional<std::string>> read_optional_string(const Value& v);

// Parses text as one JSON value followed only by white space; the message on failure is
// nlohmann's parse error text.
Read<Value> parse(std::string_view text);

}  // namespace platform::json
