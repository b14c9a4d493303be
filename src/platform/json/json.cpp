/*
 * Turns JSON text into ordered Values, reads those Values with strict type and range checks, and
 * writes JSON back out. Parsing drives a SAX builder that keeps a stack of open containers, so a
 * repeated key or excessive nesting stops the parse on the spot; the caller receives either the
 * finished tree or one message. The readers never throw for a value of the wrong type: they test
 * the type first, then convert, and return the message as the error. On the writing side a stack
 * of levels decides commas and indentation, so begin, key, value and end calls must be properly
 * nested.
 */
#include "platform/json/json.hpp"

#include <charconv>
#include <limits>
#include <unordered_map>

#include "platform/encoding/text.hpp"

namespace platform::json {

// ---------------------------------------------------------------------------------------------
// Messages

const Value* member(const Value& v, std::string_view name) {
  // The type test comes first, so callers may pass any Value. The pointer returned refers into `v`
  // and is good only while `v` lives and is not changed.
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Value& v, std::string_view name) {
  const Value* m = member(v, name);
  // A missing member and a member of another type give the same empty answer; callers that must
  // tell them apart need `member`.
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // The text is quoted and escaped by `dump`. The `replace` handler matters: with the default
    // one, a text holding bytes that are not UTF-8 would throw while an error message is being
    // built.
    case Value::value_t::string: return "string " + v.dump(-1, ' ', false, Value::error_handler_t::replace);
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Value::value_t::number_float: return "floating point `" + v.dump() + "`";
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

std::string invalid_value(const Value& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

// ---------------------------------------------------------------------------------------------
// Scalar readers

Read<std::string> read_string(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get_ref<const std::string&>();
}

Read<bool> read_bool(const Value& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Read<std::uint64_t> read_u64(const Value& v) {
  // nlohmann stores a non-negative number from parsed text as unsigned and a negative one as
  // signed. A signed Value built in code can still be non-negative, so the signed branch accepts
  // those and refuses only values below zero. A whole number written as `5.0` is a float and falls
  // through to the type error.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    std::int64_t i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return std::unexpected(invalid_value(v, "u64"));
  }
  return std::unexpected(invalid_type(v, "u64"));
}

Read<std::uint32_t> read_u32(const Value& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    // `is_number_integer` is true for unsigned Values too, so both tests are needed to single out
    // the signed kind. Without the sign check, -1 read as 64-bit unsigned would wrap to a huge
    // number; it would still be refused, but a negative such as -18446744069414584320 cannot arise
    // in 64 bits, so the explicit test keeps the rule plain.
    bool negative = v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
    if (!negative) {
      std::uint64_t u = v.get<std::uint64_t>();
      // 4294967295 passes and 4294967296 is reported as an invalid value, not cut down to 0.
      if (u <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(u);
    }
    return std::unexpected(invalid_value(v, "u32"));
  }
  return std::unexpected(invalid_type(v, "u32"));
}

Read<std::int64_t> read_i64(const Value& v) {
  // Unsigned must be tested before the general integer case, which also matches unsigned Values:
  // 9223372036854775808 would otherwise be converted to a negative number instead of being
  // refused.
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return std::unexpected(invalid_value(v, "i64"));
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::unexpected(invalid_type(v, "i64"));
}

Read<std::vector<std::string>> read_string_array(const Value& v) { return read_list(v, read_string); }

Read<std::optional<std::string>> read_optional_string(const Value& v) {
  // Null is a success holding an empty optional, which is different from the error state of the
  // outer result.
  if (v.is_null()) return std::optional<std::string>{};
  auto s = read_string(v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

Read<std::optional<std::uint32_t>> read_optional_u32(const Value& v) {
  if (v.is_null()) return std::optional<std::uint32_t>{};
  auto n = read_u32(v);
  if (!n) return std::unexpected(n.error());
  return std::optional<std::uint32_t>(*n);
}

// The first value that is not a text fails the whole map. The result is sorted by key, so the
// member order of the source object is not kept.
Read<std::map<std::string, std::string>> read_string_map(const Value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto s = read_string(it.value());
    if (!s) return std::unexpected(s.error());
    out.insert_or_assign(it.key(), std::move(*s));
  }
  return out;
}

Read<std::size_t> read_variant(const Value& v, std::span<const std::string_view> texts, std::string_view name) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "enum " + std::string(name)));
  const auto& s = v.get_ref<const std::string&>();
  // The match is exact, case included. The index returned is the position in `texts`, so the order
  // of that list must agree with whatever the caller indexes by it.
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (s == texts[i]) return i;
  std::string msg = "unknown variant `" + s + "`, expected one of ";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) msg += ", ";
    msg += "`";
    msg += texts[i];
    msg += "`";
  }
  return std::unexpected(std::move(msg));
}

// ---------------------------------------------------------------------------------------------
// Records

std::expected<void, std::string> record_slots(const Value& v, std::string_view name,
                                              std::span<const std::string_view> members, std::size_t array_min,
                                              std::span<const Value*> slots) {
  // `slots` must have room for one entry per member. Clearing it first is what lets null mean
  // absent, and lets the object branch recognise a second value for the same name. The pointers
  // stored refer into `v`, so `v` must outlive their use.
  for (auto& s : slots) s = nullptr;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& k = it.key();
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (k != members[i]) continue;
        // A parsed Value cannot hold a key twice (parse refuses it); this guards values built in code.
        if (slots[i] != nullptr) return std::unexpected(duplicate_field(k));
        slots[i] = &it.value();
        break;
      }
    }
    return {};
  }
  if (v.is_array()) {
    std::size_t n = v.size();
    if (n < array_min) {
      return std::unexpected("invalid length " + std::to_string(n) + ", expected " + std::string(name) + " with " +
                             std::to_string(members.size()) + " elements");
    }
    if (n > members.size()) {
      return std::unexpected("invalid length " + std::to_string(n) + ", expected " + std::string(name) + " with " +
                             std::to_string(members.size()) + " elements");
    }
    // Values past `n` stay null. With three members and an `array_min` of 2, an array of two
    // values fills slots 0 and 1, and slot 2 counts as absent.
    for (std::size_t i = 0; i < n; ++i) slots[i] = &v[i];
    return {};
  }
  return std::unexpected(invalid_type(v, name));
}

// ---------------------------------------------------------------------------------------------
// Parsing

namespace {

// Line and column (both counted from 1, the column in bytes) of the byte at `offset`.
std::string position_text(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  if (offset < text.size()) ++column;  // the offending byte itself
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

// Builds the Value like nlohmann's own DOM builder, but notices a key given twice and refuses
// absurd nesting; both stop the parse with a message of our own.
class Builder final : public nlohmann::json_sax<Value> {
public:
  explicit Builder(Duplicates duplicates) : duplicates_(duplicates) {}

  // The scalar callbacks all go through `put`, which always returns true to let the parse go on.
  // Only `key`, `open` and `parse_error` stop it.
  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool b) override { return put(Value(b)); }
  bool number_integer(number_integer_t n) override { return put(Value(n)); }
  bool number_unsigned(number_unsigned_t n) override { return put(Value(n)); }
  bool number_float(number_float_t n, const string_t&) override { return put(Value(n)); }
  bool string(string_t& s) override { return put(Value(std::move(s))); }
  bool binary(binary_t&) override { return put(Value(nullptr)); }

  bool start_object(std::size_t) override {
    // `open` runs first because it may refuse the depth; the key index is added only for an object
    // that was really opened, which keeps `keys_` in step with the objects on `stack_`.
    if (!open(Value::object())) return false;
    keys_.emplace_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_object() override {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool end_array() override {
    // Arrays have no entry in `keys_`, so only the stack shrinks here; the index of an enclosing
    // object stays in place for its next key.
    stack_.pop_back();
    return true;
  }

  // The object's own lookup is a linear walk over its ordered members; the hash index of the
  // open object keeps a parse linear in the number of members.
  bool key(string_t& k) override {
    auto& members = stack_.back()->get_ref<Value::object_t&>();
    auto& index = keys_.back();
    // The index copies `k` here, before `k` is moved into the member list below. `members.size()`
    // is the position the new member will take, and `at` leads to the earlier one if the key is
    // known.
    auto [at, fresh] = index.try_emplace(k, members.size());
    if (!fresh) {
      // One open container means the object being filled is the root itself. An object inside a
      // root array has a stack size of 2 and so refuses repeats in either mode.
      bool outer = stack_.size() == 1;
      if (!(outer && duplicates_ == Duplicates::keep_last_in_outer_object)) {
        failure_ = duplicate_field(k);
        return false;
      }
      // The later value overwrites the earlier one in place, so the first position is kept:
      // `{"a":1,"b":2,"a":3}` becomes `{"a":3,"b":2}`.
      slot_ = &(members.begin() + static_cast<std::ptrdiff_t>(at->second))->second;
      return true;
    }
    // Appending straight to the underlying vector skips the ordered map's own search for the key,
    // which is sound because the index has just shown the key to be new. The null is a placeholder
    // until the value arrives.
    members.emplace_back(std::move(k), nullptr);
    slot_ = &members.back().second;
    return true;
  }

  // Returning false makes `sax_parse` return false too, so syntax errors arrive as a result and
  // the details are kept for `syntax_message`.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    error_position_ = position;
    error_text_ = ex.what();
    return false;
  }

  Value root;
  std::string failure_;  // set when we stopped the parse ourselves
  std::size_t error_position_ = 0;
  std::string error_text_;  // nlohmann's own text when it stopped the parse

private:
  bool put(Value v) {
    place(std::move(v));
    return true;
  }
  // Puts a value where the parse stands and returns its final address: the root when nothing is
  // open, the end of an open array, or the member chosen by the last `key`. `open` needs that
  // address to fill the container in place.
  Value* place(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool open(Value v) {
    // The test runs before the push, so 512 containers may be open at once and the 513th is
    // refused.
    if (stack_.size() >= max_depth) {
      failure_ = "recursion limit exceeded";
      return false;
    }
    // The stored pointer stays valid while the container is open, because its parent receives no
    // further elements until the child has closed and been popped.
    stack_.push_back(place(std::move(v)));
    return true;
  }

  Duplicates duplicates_;
  std::vector<Value*> stack_;
  std::vector<std::unordered_map<std::string, std::size_t>> keys_;  // member positions of each open object
  // Where the value of the current key goes. It is set by `key` and used by the very next value,
  // before the member list can grow and move its elements.
  Value* slot_ = nullptr;
};

std::string syntax_message(std::string_view text, const Builder& b) {
  // nlohmann counts the byte it stopped on; point at that byte.
  std::size_t offset = b.error_position_ > 0 ? b.error_position_ - 1 : 0;
  const std::string& what = b.error_text_;
  // These tests and the cuts below depend on the wording of nlohmann's messages, so check them
  // whenever that library is upgraded.
  if (what.find("unexpected end of input") != std::string::npos) {
    return "EOF while parsing a value at " + position_text(text, text.size());
  }
  if (what.find("; expected end of input") != std::string::npos) {
    // The value was complete and something other than white space follows it.
    return "trailing characters at " + position_text(text, offset);
  }
  // nlohmann's reason without its "[json.exception...] parse error at ...: " prefix.
  std::string reason = what;
  if (auto p = reason.find("syntax error while parsing "); p != std::string::npos) reason = reason.substr(p + 27);
  if (auto p = reason.find(" - "); p != std::string::npos) reason = reason.substr(p + 3);
  if (auto p = reason.find("; last read"); p != std::string::npos) reason = reason.substr(0, p);
  return reason + " at " + position_text(text, offset);
}

}  // namespace

Read<Value> parse(std::string_view text, Duplicates duplicates) {
  // nlohmann skips a leading byte order mark; a JSON text must not start with one.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::unexpected("expected value at " + position_text(text, 0));
  }
  Builder b(duplicates);
  bool ok = false;
  try {
    // The last two arguments ask for strict mode, where anything but white space after the value
    // is an error, and for comments to be treated as errors.
    ok = Value::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (ok) return std::move(b.root);
  // Our own failure goes first: when a callback stops the parse, `parse_error` is not called, so
  // there is no library text or position to build a message from.
  if (!b.failure_.empty()) return std::unexpected(std::move(b.failure_));
  return std::unexpected(syntax_message(text, b));
}

// ---------------------------------------------------------------------------------------------
// Writing

void write_string(std::string& out, std::string_view s) {
  constexpr std::string_view hex = platform::encoding::kHexLower;
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes that need no escaping
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // Plain ASCII only moves `i` on, leaving the bytes in the pending run to be copied in one go.
    // For `a"b` the run `a` is flushed at the quote, the escape is written, and `b` is flushed
    // after the loop.
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // A length of zero means no valid character starts here; the byte then falls through to be
      // replaced. Otherwise the whole character joins the run unescaped.
      std::size_t n = platform::encoding::utf8_char_at(s, i).length;
      if (n > 0) {
        i += n;
        continue;
      }
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out += "\xEF\xBF\xBD";  // a byte that is not UTF-8
        }
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

// Each value writer calls this before its own text. In an array it adds the comma and the line
// break; at the top level there is nothing to separate.
void Writer::before_value() {
  if (levels_.empty() || levels_.back().object) return;  // in an object, key() did the separating
  Level& top = levels_.back();
  if (top.has_members) out_.push_back(',');
  if (style_ == Style::pretty) newline_indent(levels_.size());
  top.has_members = true;
}

void Writer::begin_object() {
  // The separator belongs to the enclosing level, so it must be written before the new level is
  // pushed.
  before_value();
  out_.push_back('{');
  levels_.push_back({true, false});
}

void Writer::end_object() {
  bool had = levels_.back().has_members;
  // Popping first gives the closing bracket its parent's indentation. An empty object skips the
  // line break and stays `{}` in pretty style as well.
  levels_.pop_back();
  if (had && style_ == Style::pretty) newline_indent(levels_.size());
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({false, false});
}

void Writer::end_array() {
  bool had = levels_.back().has_members;
  levels_.pop_back();
  if (had && style_ == Style::pretty) newline_indent(levels_.size());
  out_.push_back(']');
}

void Writer::key(std::string_view name) {
  // An object must be open here, as the top level is read without a check. Exactly one value
  // should follow each key, because values inside an object add no comma of their own.
  Level& top = levels_.back();
  if (top.has_members) out_.push_back(',');
  if (style_ == Style::pretty) newline_indent(levels_.size());
  top.has_members = true;
  write_string(out_, name);
  if (style_ == Style::pretty)
    out_ += ": ";
  else
    out_.push_back(':');
}

void Writer::string(std::string_view text) {
  before_value();
  write_string(out_, text);
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::number(std::uint64_t n) {
  before_value();
  // The longest results, 18446744073709551615 and -9223372036854775808, take 20 characters, so the
  // conversion always fits and its error code needs no test.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::number(std::int64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

// Recurses once per nesting level. Parsed Values are bounded by `max_depth`; one built in code has
// only the bound its builder gives it.
void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: null(); return;
    case Value::value_t::boolean: boolean(v.get<bool>()); return;
    case Value::value_t::string: string(v.get_ref<const std::string&>()); return;
    case Value::value_t::number_integer: number(v.get<std::int64_t>()); return;
    case Value::value_t::number_unsigned: number(v.get<std::uint64_t>()); return;
    case Value::value_t::number_float:
      before_value();
      // `dump` gives digits that read back as the same double and keeps a float recognisable, so
      // 1.0 stays `1.0`. NaN and the infinities, which JSON cannot express, come out as `null`.
      out_ += v.dump();
      return;
    case Value::value_t::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      return;
    case Value::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(it.value());
      }
      end_object();
      return;
    case Value::value_t::binary:
    case Value::value_t::discarded: null(); return;
  }
}

void Writer::field(std::string_view name, const std::optional<std::string>& text) {
  // The key is written even when there is no text, so a reader of the output finds the member with
  // null rather than missing.
  key(name);
  if (text)
    string(*text);
  else
    null();
}

void Writer::field(std::string_view name, const std::optional<std::uint32_t>& n) {
  key(name);
  if (n)
    number(*n);
  else
    null();
}

void Writer::field(std::string_view name, const std::vector<std::string>& texts) {
  key(name);
  // An empty list gives `[]`, not null.
  begin_array();
  for (const auto& t : texts) string(t);
  end_array();
}

void write_pretty_field(Writer& w, std::string_view key, bool value) {
  // The layout comes from the style `w` was made with, and an object must already be open in it.
  w.key(key);
  w.boolean(value);
}

}  // namespace platform::json
