#include "platform/json/json.hpp"

#include <limits>

namespace platform::json {

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::string: return "string " + v.dump();
    case Value::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Value::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Value::value_t::number_float: {
      std::string s = v.dump();
      return "floating point `" + s + "`";
    }
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "bytes";
    case Value::value_t::discarded: return "nothing";
  }
  return "value";
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

Read<std::string> read_string(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get_ref<const std::string&>();
}

Read<bool> read_bool(const Value& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Read<std::uint64_t> read_u64(const Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    std::int64_t i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u64");
  }
  return std::unexpected(invalid_type(v, "u64"));
}

Read<std::uint32_t> read_u32(const Value& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    bool negative = v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
    if (!negative) {
      std::uint64_t u = v.get<std::uint64_t>();
      if (u <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(u);
    }
    return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u32");
  }
  return std::unexpected(invalid_type(v, "u32"));
}

Read<std::int64_t> read_i64(const Value& v) {
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return std::unexpected("invalid value: integer `" + v.dump() + "`, expected i64");
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::unexpected(invalid_type(v, "i64"));
}

Read<std::vector<std::string>> read_string_array(const Value& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto s = read_string(e);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Read<std::optional<std::string>> read_optional_string(const Value& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = read_string(v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

Read<Value> parse(std::string_view text) {
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const Value::parse_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace platform::json
