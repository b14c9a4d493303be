#include "platform/imap/parser.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace platform::imap {

namespace parse {
namespace {

// Body structures deeper than this are not interpreted: the message gets one opaque part instead.
// Servers nest about one level per MIME level (dovecot stops near 100), so real mail fits.
constexpr std::size_t kMaxBodyDepth = 200;

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_atom_char(unsigned char c, bool allow_bracket) {
  if (c <= 0x1f || c == 0x7f) return false;
  switch (c) {
    case '(':
    case ')':
    case '{':
    case ' ':
    case '%':
    case '*':
    case '"':
    case '\\': return false;
    case ']': return allow_bracket;
    default: return true;  // bytes over 0x7f are let through: servers with UTF8=ACCEPT send them bare
  }
}

Failure err(std::size_t at, std::string m) { return Failure::error(at, std::move(m)); }
template <typename T>
std::unexpected<Failure> bad(std::size_t at, std::string m) {
  return std::unexpected(Failure::error(at, std::move(m)));
}
std::unexpected<Failure> more(std::size_t at) { return std::unexpected(Failure::more(at)); }

// What the response being parsed may still add in list storage; none while no `response` call is
// under way (the public parsers of single items are not bounded). Set by `response` for the length
// of one call; parsing never suspends, so the thread's own pointer is the call's.
thread_local std::uint64_t* t_room = nullptr;

// Adds one element at the end of v, charging the room for the storage the vector grows by. It
// grows as the standard library would (doubling), so what is charged is what the vector holds.
template <typename T>
std::expected<T*, Failure> grow(std::vector<T>& v, std::size_t at) {
  if (v.size() == v.capacity()) {
    const std::size_t more_elements = std::max<std::size_t>(v.capacity(), 1);
    if (t_room) {
      const std::uint64_t cost = std::uint64_t{more_elements} * sizeof(T);
      if (cost > *t_room) return std::unexpected(Failure::over(at, "a response holds more than the client accepts"));
      *t_room -= cost;
    }
    v.reserve(v.capacity() + more_elements);
  }
  return &v.emplace_back();
}

// The same for a value kept on the heap (an envelope, a body structure).
template <typename T>
std::expected<T*, Failure> place(Boxed<T>& b, std::size_t at) {
  if (t_room) {
    if (sizeof(T) > *t_room) return std::unexpected(Failure::over(at, "a response holds more than the client accepts"));
    *t_room -= sizeof(T);
  }
  return &b.emplace();
}

[[gnu::noinline, gnu::cold]] std::unexpected<Failure> not_expected(std::size_t pos, char c) {
  std::string what = "expected '";
  what += c;
  what += "'";
  return std::unexpected(err(pos, std::move(what)));
}

// Expects the byte c at pos; gives the position after it.
[[gnu::always_inline]] inline std::expected<std::size_t, Failure> expect(std::string_view in, std::size_t pos, char c) {
  if (pos >= in.size()) [[unlikely]]
    return more(pos);
  if (in[pos] != c) [[unlikely]]
    return not_expected(pos, c);
  return pos + 1;
}

[[gnu::always_inline]] inline std::expected<std::size_t, Failure> sp(std::string_view in, std::size_t pos) {
  return expect(in, pos, ' ');
}

std::expected<std::size_t, Failure> crlf(std::string_view in, std::size_t pos) {
  auto p = expect(in, pos, '\r');
  if (!p) return p;
  return expect(in, *p, '\n');
}

// Skips any run of spaces (servers differ on single or missing spaces between list elements).
[[gnu::always_inline]] inline std::size_t skip_spaces(std::string_view in, std::size_t pos) {
  while (pos < in.size() && in[pos] == ' ') ++pos;
  return pos;
}

[[gnu::always_inline]] inline bool at_nil(std::string_view in, std::size_t pos) {
  if (pos + 3 > in.size() || (in[pos] != 'N' && in[pos] != 'n')) return false;
  return ascii_upper(in[pos + 1]) == 'I' && ascii_upper(in[pos + 2]) == 'L' &&
         (pos + 3 == in.size() || !is_atom_char(in[pos + 3], true));
}

// Needs to know whether NIL is complete: "NI" at the end of the input might still become NIL.
bool maybe_nil_prefix(std::string_view in, std::size_t pos) {
  if (in.size() - pos >= 4) return false;
  std::string_view rest = in.substr(pos);
  return rest.size() < 4 && iequals(rest, std::string_view("NIL").substr(0, rest.size()));
}

// Parsers that fill a value in place give the position after what they read. Building each value
// where it stays, rather than returning it up through every level, keeps a FETCH answer of a
// thousand messages from copying each string several times.
using Step = std::expected<std::size_t, Failure>;

// "[...]" of an unknown fetch item: up to the first "]", never past the end of the line.
Step skip_bracketed(std::string_view in, std::size_t pos) {
  for (std::size_t i = pos + 1; i < in.size(); ++i) {
    if (in[i] == ']') return i + 1;
    if (in[i] == '\r' || in[i] == '\n') return std::unexpected(err(i, "unterminated section"));
  }
  return more(in.size());
}

// The bytes that end a run of plain text inside a quoted string.
constexpr auto kQuotedStop = [] {
  std::array<bool, 256> t{};
  t['"'] = t['\\'] = t['\r'] = t['\n'] = true;
  return t;
}();

// A quoted string, unescaped into *out; a null out skips it without copying.
Step quoted_to(std::string_view in, std::size_t pos, std::string* out) {
  auto p = expect(in, pos, '"');
  if (!p) return p;
  pos = *p;
  std::size_t first = pos;
  while (first < in.size() && !kQuotedStop[static_cast<unsigned char>(in[first])]) ++first;
  if (out) out->assign(in.data() + pos, first - pos);
  if (first < in.size() && in[first] == '"') return first + 1;  // no escapes: the usual case, taken whole
  pos = first;
  while (true) {
    // copy the run of plain bytes at once
    std::size_t run = pos;
    while (run < in.size() && !kQuotedStop[static_cast<unsigned char>(in[run])]) ++run;
    if (out) out->append(in.data() + pos, run - pos);
    pos = run;
    if (pos >= in.size()) return more(pos);
    char c = in[pos];
    if (c == '"') return pos + 1;
    if (c == '\r' || c == '\n') return std::unexpected(err(pos, "line break inside a quoted string"));
    if (pos + 1 >= in.size()) return more(pos + 1);
    char e = in[pos + 1];
    if (e != '"' && e != '\\') return std::unexpected(err(pos + 1, "bad escape in a quoted string"));
    if (out) out->push_back(e);
    pos += 2;
  }
}

// A literal "{n}" CRLF and its n bytes, copied into *out unless out is null.
Step literal_to(std::string_view in, std::size_t pos, std::string* out) {
  auto p = expect(in, pos, '{');
  if (!p) return p;
  auto n = number64(in, *p);
  if (!n) return std::unexpected(n.error());
  pos = n->pos;
  if (pos < in.size() && in[pos] == '+') ++pos;  // a non-synchronising form, as some servers echo
  auto q = expect(in, pos, '}');
  if (!q) return q;
  auto r = crlf(in, *q);
  if (!r) return r;
  pos = *r;
  if (n->value > in.size() - pos) return more(in.size());
  if (out) out->assign(in.data() + pos, static_cast<std::size_t>(n->value));
  return pos + static_cast<std::size_t>(n->value);
}

Step string_to(std::string_view in, std::size_t pos, std::string* out) {
  if (pos >= in.size()) return more(pos);
  if (in[pos] == '"') return quoted_to(in, pos, out);
  if (in[pos] == '{') return literal_to(in, pos, out);
  return std::unexpected(err(pos, "expected a string"));
}

Step nstring_to(std::string_view in, std::size_t pos, std::optional<std::string>& out) {
  if (pos >= in.size()) return more(pos);
  if (at_nil(in, pos)) {
    out.reset();
    return pos + 3;
  }
  if (maybe_nil_prefix(in, pos)) return more(in.size());
  return string_to(in, pos, &out.emplace());
}

// A string or NIL read as text (empty for NIL): media types and encodings of sloppy servers, and
// the parameter values some servers send as NIL.
Step text_or_nil_to(std::string_view in, std::size_t pos, std::string& out) {
  if (pos >= in.size()) return more(pos);
  if (at_nil(in, pos)) {
    out.clear();
    return pos + 3;
  }
  if (maybe_nil_prefix(in, pos)) return more(in.size());
  return string_to(in, pos, &out);
}

// The public form of an in-place parser: the value and the position after it.
template <typename T, typename F>
Result<T> parsed_with(F&& fill) {
  T value{};
  Step end = fill(value);
  if (!end) return std::unexpected(std::move(end.error()));
  return Parsed<T>{std::move(value), *end};
}

// Skips one value of unknown meaning: an atom, number, NIL, string or parenthesised list of those,
// nested to any depth. A counter stands in for recursion, so depth costs neither stack nor memory.
Step skip_value(std::string_view in, std::size_t pos) {
  std::size_t depth = 0;
  while (true) {
    if (pos >= in.size()) return more(pos);
    char c = in[pos];
    if (c == '(') {
      ++depth;
      pos = skip_spaces(in, pos + 1);
      continue;
    }
    if (c == ')' && depth > 0) {
      --depth;
      ++pos;
    } else if (c == '"' || c == '{') {
      auto s = string_to(in, pos, nullptr);
      if (!s) return s;
      pos = *s;
    } else if (c == '[') {
      auto s = skip_bracketed(in, pos);
      if (!s) return s;
      pos = *s;
    } else {
      std::size_t start = pos;
      while (pos < in.size() && (is_atom_char(in[pos], true) || in[pos] == '\\' || in[pos] == '*' || in[pos] == '%'))
        ++pos;
      if (pos == in.size()) return more(pos);
      if (pos == start) return std::unexpected(err(pos, "unexpected character"));
    }
    if (depth == 0) return pos;
    pos = skip_spaces(in, pos);
  }
}

}  // namespace

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

Result<std::string_view> atom(std::string_view in, std::size_t pos) {
  std::size_t start = pos;
  while (pos < in.size() && is_atom_char(in[pos], false)) ++pos;
  if (pos == in.size()) return more(pos);  // the atom may go on
  if (pos == start) return bad<std::string_view>(pos, "expected an atom");
  return Parsed<std::string_view>{in.substr(start, pos - start), pos};
}

Result<std::uint64_t> number64(std::string_view in, std::size_t pos) {
  std::size_t start = pos;
  while (pos < in.size() && in[pos] >= '0' && in[pos] <= '9') ++pos;
  if (pos == in.size()) return more(pos);
  if (pos == start) return bad<std::uint64_t>(pos, "expected a number");
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(in.data() + start, in.data() + pos, v);
  if (ec != std::errc() || ptr != in.data() + pos) return bad<std::uint64_t>(start, "number out of range");
  return Parsed<std::uint64_t>{v, pos};
}

Result<std::uint32_t> number(std::string_view in, std::size_t pos) {
  auto n = number64(in, pos);
  if (!n) return std::unexpected(n.error());
  if (n->value > std::numeric_limits<std::uint32_t>::max()) return bad<std::uint32_t>(pos, "number out of range");
  return Parsed<std::uint32_t>{static_cast<std::uint32_t>(n->value), n->pos};
}

Result<std::string> quoted(std::string_view in, std::size_t pos) {
  return parsed_with<std::string>([&](std::string& s) { return quoted_to(in, pos, &s); });
}

Result<std::string> literal(std::string_view in, std::size_t pos) {
  return parsed_with<std::string>([&](std::string& s) { return literal_to(in, pos, &s); });
}

Result<std::string> string(std::string_view in, std::size_t pos) {
  return parsed_with<std::string>([&](std::string& s) { return string_to(in, pos, &s); });
}

Result<std::optional<std::string>> nstring(std::string_view in, std::size_t pos) {
  return parsed_with<std::optional<std::string>>([&](std::optional<std::string>& s) { return nstring_to(in, pos, s); });
}

Result<std::string> astring(std::string_view in, std::size_t pos) {
  if (pos >= in.size()) return more(pos);
  if (in[pos] == '"' || in[pos] == '{') return string(in, pos);
  std::size_t start = pos;
  while (pos < in.size() && is_atom_char(in[pos], true)) ++pos;
  if (pos == in.size()) return more(pos);
  if (pos == start) return bad<std::string>(pos, "expected an astring");
  return Parsed<std::string>{std::string(in.substr(start, pos - start)), pos};
}

namespace {

// A flag: "\Seen", "$Keyword", "\*", added to out.
Step flag_to(std::string_view in, std::size_t pos, std::vector<std::string>& out) {
  std::size_t start = pos;
  if (pos < in.size() && in[pos] == '\\') {
    ++pos;
    if (pos < in.size() && in[pos] == '*') {
      auto f = grow(out, start);
      if (!f) return std::unexpected(std::move(f.error()));
      **f = "\\*";
      return pos + 1;
    }
  }
  auto a = atom(in, pos);
  if (!a) return std::unexpected(a.error());
  auto f = grow(out, start);
  if (!f) return std::unexpected(std::move(f.error()));
  (*f)->assign(in.substr(start, a->pos - start));
  return a->pos;
}

Step flag_list_to(std::string_view in, std::size_t pos, std::vector<std::string>& out) {
  auto p = expect(in, pos, '(');
  if (!p) return p;
  pos = skip_spaces(in, *p);
  while (true) {
    if (pos >= in.size()) return more(pos);
    if (in[pos] == ')') return pos + 1;
    auto f = flag_to(in, pos, out);
    if (!f) return f;
    pos = skip_spaces(in, *f);
  }
}

}  // namespace

Result<std::vector<std::string>> flag_list(std::string_view in, std::size_t pos) {
  return parsed_with<std::vector<std::string>>([&](std::vector<std::string>& v) { return flag_list_to(in, pos, v); });
}

namespace {

Step address_to(std::string_view in, std::size_t pos, Address& a) {
  auto p = expect(in, pos, '(');
  if (!p) return p;
  pos = *p;
  std::optional<std::string>* fields[] = {&a.name, &a.adl, &a.mailbox, &a.host};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) pos = skip_spaces(in, pos);
    auto s = nstring_to(in, pos, *fields[i]);
    if (!s) return s;
    pos = *s;
  }
  return expect(in, skip_spaces(in, pos), ')');
}

Step address_list_to(std::string_view in, std::size_t pos, std::vector<Address>& out) {
  if (pos >= in.size()) return more(pos);
  if (at_nil(in, pos)) return pos + 3;
  if (maybe_nil_prefix(in, pos)) return more(in.size());
  auto p = expect(in, pos, '(');
  if (!p) return p;
  pos = skip_spaces(in, *p);
  while (true) {
    if (pos >= in.size()) return more(pos);
    if (in[pos] == ')') return pos + 1;
    auto slot = grow(out, pos);
    if (!slot) return std::unexpected(std::move(slot.error()));
    auto a = address_to(in, pos, **slot);
    if (!a) return a;
    pos = skip_spaces(in, *a);
  }
}

Step envelope_to(std::string_view in, std::size_t pos, Envelope& e) {
  auto p = expect(in, pos, '(');
  if (!p) return p;
  Step r = nstring_to(in, *p, e.date);
  if (r) r = sp(in, *r);
  if (r) r = nstring_to(in, *r, e.subject);
  for (auto* list : {&e.from, &e.sender, &e.reply_to, &e.to, &e.cc, &e.bcc}) {
    if (r) r = sp(in, *r);
    if (r) r = address_list_to(in, *r, *list);
  }
  if (r) r = sp(in, *r);
  if (r) r = nstring_to(in, *r, e.in_reply_to);
  if (r) r = sp(in, *r);
  if (r) r = nstring_to(in, *r, e.message_id);
  if (!r) return r;
  return expect(in, *r, ')');
}

}  // namespace

Result<Envelope> envelope(std::string_view in, std::size_t pos) {
  return parsed_with<Envelope>([&](Envelope& e) { return envelope_to(in, pos, e); });
}

namespace {

// body-fld-param: NIL or "(" string SP string *(SP string SP string) ")"; "()" tolerated.
Step params_to(std::string_view in, std::size_t pos, Params& out) {
  if (pos >= in.size()) return more(pos);
  if (at_nil(in, pos)) return pos + 3;
  if (maybe_nil_prefix(in, pos)) return more(in.size());
  auto p = expect(in, pos, '(');
  if (!p) return p;
  pos = skip_spaces(in, *p);
  while (true) {
    if (pos >= in.size()) return more(pos);
    if (in[pos] == ')') return pos + 1;
    auto slot = grow(out, pos);
    if (!slot) return std::unexpected(std::move(slot.error()));
    auto& [key, value] = **slot;
    auto k = string_to(in, pos, &key);
    if (!k) return k;
    auto q = sp(in, *k);
    if (!q) return q;
    auto v = text_or_nil_to(in, *q, value);  // some servers send NIL values
    if (!v) return v;
    pos = skip_spaces(in, *v);
  }
}

Step disposition_to(std::string_view in, std::size_t pos, std::optional<Disposition>& out) {
  if (pos >= in.size()) return more(pos);
  if (at_nil(in, pos)) return pos + 3;
  if (maybe_nil_prefix(in, pos)) return more(in.size());
  auto p = expect(in, pos, '(');
  if (!p) return p;
  Disposition& d = out.emplace();
  auto t = string_to(in, *p, &d.type);
  if (!t) return t;
  pos = skip_spaces(in, *t);
  if (pos < in.size() && in[pos] != ')') {
    auto ps = params_to(in, pos, d.params);
    if (!ps) return ps;
    pos = skip_spaces(in, *ps);
  }
  return expect(in, pos, ')');
}

Step language_to(std::string_view in, std::size_t pos, std::vector<std::string>& out) {
  if (pos >= in.size()) return more(pos);
  if (in[pos] == '(') {
    pos = skip_spaces(in, pos + 1);
    while (true) {
      if (pos >= in.size()) return more(pos);
      if (in[pos] == ')') return pos + 1;
      auto slot = grow(out, pos);
      if (!slot) return std::unexpected(std::move(slot.error()));
      auto s = string_to(in, pos, *slot);
      if (!s) return s;
      pos = skip_spaces(in, *s);
    }
  }
  std::optional<std::string> one;
  auto s = nstring_to(in, pos, one);
  if (!s) return s;
  if (one) {
    auto slot = grow(out, pos);
    if (!slot) return std::unexpected(std::move(slot.error()));
    **slot = std::move(*one);
  }
  return s;
}

// The optional tail shared by single parts and multiparts after md5/params:
// [SP disposition [SP language [SP location *(SP extension)]]], then ")".
Step extension_tail(std::string_view in, std::size_t pos, BodyPart& part) {
  auto next = [&](std::size_t p) -> std::optional<std::size_t> {
    // another element follows when a space comes before the closing parenthesis
    if (p < in.size() && in[p] == ' ') return skip_spaces(in, p);
    return std::nullopt;
  };
  if (auto p = next(pos)) {
    auto d = disposition_to(in, *p, part.disposition);
    if (!d) return d;
    pos = *d;
    if (auto p2 = next(pos)) {
      auto l = language_to(in, *p2, part.language);
      if (!l) return l;
      pos = *l;
      if (auto p3 = next(pos)) {
        auto loc = nstring_to(in, *p3, part.location);
        if (!loc) return loc;
        pos = *loc;
        while (auto p4 = next(pos)) {
          auto s = skip_value(in, *p4);
          if (!s) return s;
          pos = *s;
        }
      }
    }
  }
  if (pos >= in.size()) return more(pos);
  return expect(in, pos, ')');
}

// The fields of a single part after its "(": type, subtype, body-fields, and the lines of a text
// part. A message/rfc822 part stops after its envelope (with `inner` true) where its enclosed body
// begins; every other part stops before its extension data.
struct SingleStart {
  std::size_t pos;
  bool inner;
};
std::expected<SingleStart, Failure> single_part_fields(std::string_view in, std::size_t pos, BodyPart& part) {
  Step r = text_or_nil_to(in, pos, part.type);
  if (r) r = sp(in, *r);
  if (r) r = text_or_nil_to(in, *r, part.subtype);
  // body-fields
  if (r) r = sp(in, *r);
  if (r) r = params_to(in, *r, part.params);
  if (r) r = sp(in, *r);
  if (r) r = nstring_to(in, *r, part.id);
  if (r) r = sp(in, *r);
  if (r) r = nstring_to(in, *r, part.description);
  if (r) r = sp(in, *r);
  if (r) r = text_or_nil_to(in, *r, part.encoding);
  if (r) r = sp(in, *r);
  if (!r) return std::unexpected(std::move(r.error()));
  auto size = number64(in, *r);
  if (!size) return std::unexpected(size.error());
  part.size = size->value;
  pos = size->pos;

  bool is_message =
      iequals(part.type, "MESSAGE") && (iequals(part.subtype, "RFC822") || iequals(part.subtype, "GLOBAL"));
  if (is_message && pos + 1 < in.size() && in[pos] == ' ' && in[pos + 1] == '(') {
    part.kind = BodyPart::Kind::Message;
    auto boxed = place(part.envelope, pos + 1);
    if (!boxed) return std::unexpected(std::move(boxed.error()));
    auto env = envelope_to(in, pos + 1, **boxed);
    if (!env) return std::unexpected(std::move(env.error()));
    auto s6 = sp(in, *env);
    if (!s6) return std::unexpected(std::move(s6.error()));
    return SingleStart{*s6, true};
  }
  if (iequals(part.type, "TEXT")) {
    part.kind = BodyPart::Kind::Text;
    auto s6 = sp(in, pos);
    if (!s6) return std::unexpected(std::move(s6.error()));
    auto lines = number64(in, *s6);
    if (!lines) return std::unexpected(lines.error());
    part.lines = lines->value;
    pos = lines->pos;
  } else {
    part.kind = BodyPart::Kind::Basic;
  }
  return SingleStart{pos, false};
}

// body-ext-1part: md5 first, then the shared tail.
Step single_part_end(std::string_view in, std::size_t pos, BodyPart& part) {
  if (pos < in.size() && in[pos] == ' ') {
    auto md5 = nstring_to(in, skip_spaces(in, pos), part.md5);
    if (!md5) return md5;
    pos = *md5;
  }
  return extension_tail(in, pos, part);
}

// After the last child of a multipart: subtype, its parameters and the shared tail.
Step multipart_end(std::string_view in, std::size_t pos, BodyPart& part) {
  auto sub = string_to(in, pos, &part.subtype);
  if (!sub) return sub;
  pos = *sub;
  if (pos < in.size() && in[pos] == ' ') {
    auto ps = params_to(in, skip_spaces(in, pos), part.params);
    if (!ps) return ps;
    pos = *ps;
  }
  return extension_tail(in, pos, part);
}

// After the enclosed body of a message/rfc822 part: its line count, then extension data.
Step message_part_end(std::string_view in, std::size_t pos, BodyPart& part) {
  auto s7 = sp(in, pos);
  if (!s7) return s7;
  auto lines = number64(in, *s7);
  if (!lines) return std::unexpected(lines.error());
  part.lines = lines->value;
  return single_part_end(in, lines->pos, part);
}

// The tree is built in place, with an explicit stack of the parts still open (multiparts waiting
// for more children, messages waiting for their enclosed body), so nesting never deepens the call
// stack. An open part's address holds: its parent takes no new child until it has closed.
Step body_to(std::string_view in, std::size_t pos, BodyPart& root) {
  struct Open {
    BodyPart* part;
    bool message;  // a message/rfc822 part waiting for its enclosed body
  };
  std::array<Open, kMaxBodyDepth> open;
  std::size_t depth = 0;
  BodyPart* part = &root;
  while (true) {
    // *part begins at pos
    auto p = expect(in, pos, '(');
    if (!p) return p;
    pos = *p;
    if (pos >= in.size()) return more(pos);
    if (depth >= kMaxBodyDepth) return std::unexpected(err(pos, "body structure nested too deep"));
    if (in[pos] == '(') {
      part->kind = BodyPart::Kind::Multipart;
      part->type = "MULTIPART";
      auto child = grow(part->children, pos);
      if (!child) return std::unexpected(std::move(child.error()));
      open[depth++] = Open{part, false};
      part = *child;
      continue;
    }
    auto fields = single_part_fields(in, pos, *part);
    if (!fields) return std::unexpected(std::move(fields.error()));
    pos = fields->pos;
    if (fields->inner) {
      auto child = grow(part->children, pos);
      if (!child) return std::unexpected(std::move(child.error()));
      open[depth++] = Open{part, true};
      part = *child;
      continue;
    }
    auto end = single_part_end(in, pos, *part);
    if (!end) return end;
    pos = *end;
    // close the open parts that the finished part completes
    while (true) {
      if (depth == 0) return pos;
      Open& top = open[depth - 1];
      Step closed;
      if (top.message) {
        closed = message_part_end(in, pos, *top.part);
      } else {
        pos = skip_spaces(in, pos);
        if (pos >= in.size()) return more(pos);
        if (in[pos] == '(') {  // the next child
          auto child = grow(top.part->children, pos);
          if (!child) return std::unexpected(std::move(child.error()));
          part = *child;
          break;
        }
        closed = multipart_end(in, pos, *top.part);
      }
      if (!closed) return closed;
      pos = *closed;
      --depth;
    }
  }
}

}  // namespace

Result<BodyPart> body(std::string_view in, std::size_t pos) {
  return parsed_with<BodyPart>([&](BodyPart& part) { return body_to(in, pos, part); });
}

Result<ResponseText> response_text(std::string_view in, std::size_t pos) {
  std::size_t eol = in.find("\r\n", pos);
  if (eol == std::string_view::npos) return more(in.size());
  ResponseText t;
  t.raw = std::string(in.substr(pos, eol - pos));
  std::size_t p = pos;
  if (p < eol && in[p] == '[') {
    std::size_t close = in.find(']', p);
    if (close == std::string_view::npos || close > eol) return bad<ResponseText>(p, "unterminated response code");
    std::string_view inside = in.substr(p + 1, close - p - 1);
    std::size_t space = inside.find(' ');
    std::string_view name = inside.substr(0, space);
    if (name.empty()) return bad<ResponseText>(p + 1, "empty response code");
    for (char c : name)
      if (!is_atom_char(static_cast<unsigned char>(c), false)) return bad<ResponseText>(p + 1, "bad response code");
    t.code = upper(name);
    if (space != std::string_view::npos) t.code_args = std::string(inside.substr(space + 1));
    p = close + 1;
    if (p < eol && in[p] == ' ') ++p;
  }
  t.text = std::string(in.substr(p, eol - p));
  return Parsed<ResponseText>{std::move(t), eol};
}

namespace {

// "[section]" of BODY[...]: the text up to the "]" (section texts hold no brackets). The scan stops
// at the end of the line, so a response of many items costs each item only its own bytes.
Step section_to(std::string_view in, std::size_t pos, std::string& out) {
  auto p = expect(in, pos, '[');
  if (!p) return p;
  for (std::size_t i = *p; i < in.size(); ++i) {
    char c = in[i];
    if (c == ']') {
      out.assign(in.data() + *p, i - *p);
      return i + 1;
    }
    if (c == '\r' || c == '\n') return std::unexpected(err(i, "unterminated section"));
  }
  return more(in.size());
}

// Fetch item names: letters, digits, ".", "-", "_", "$" (BODY.PEEK never comes back; BODY[ ends
// at "[").
bool is_item_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == '$';
}

// What a message gets in place of a body structure the program does not interpret (nested beyond
// kMaxBodyDepth, or not in the grammar): one part of unknown content, so the rest of its data and
// the other messages of the answer stay usable.
BodyPart opaque_part() {
  BodyPart p;
  p.kind = BodyPart::Kind::Basic;
  p.type = "APPLICATION";
  p.subtype = "OCTET-STREAM";
  return p;
}

// One fetch item's value after "NAME SP", read into m.
Step fetch_item_to(std::string_view in, std::size_t pos, std::string_view name, MessageData& m) {
  if (iequals(name, "UID")) {
    auto n = number(in, pos);
    if (!n) return std::unexpected(n.error());
    m.uid = n->value;
    return n->pos;
  }
  if (iequals(name, "FLAGS")) return flag_list_to(in, pos, m.flags.emplace());
  if (iequals(name, "INTERNALDATE")) return string_to(in, pos, &m.internal_date.emplace());
  if (iequals(name, "RFC822.SIZE")) {
    auto n = number64(in, pos);
    if (!n) return std::unexpected(n.error());
    m.size = n->value;
    return n->pos;
  }
  if (iequals(name, "ENVELOPE")) {
    auto boxed = place(m.envelope, pos);
    if (!boxed) return std::unexpected(std::move(boxed.error()));
    return envelope_to(in, pos, **boxed);
  }
  if (iequals(name, "BODYSTRUCTURE") || iequals(name, "BODY")) {
    auto boxed = place(m.body_structure, pos);
    if (!boxed) return std::unexpected(std::move(boxed.error()));
    auto b = body_to(in, pos, **boxed);
    if (b || b.error().need_more || b.error().too_large) return b;
    auto s = skip_value(in, pos);
    if (!s) return s;
    m.body_structure = opaque_part();
    return s;
  }
  if (iequals(name, "RFC822") || iequals(name, "RFC822.HEADER") || iequals(name, "RFC822.TEXT")) {
    auto slot = grow(m.sections, pos);
    if (!slot) return std::unexpected(std::move(slot.error()));
    BodySection& s = **slot;
    s.name = upper(name);
    s.section = s.name == "RFC822.HEADER" ? "HEADER" : s.name == "RFC822.TEXT" ? "TEXT" : "";
    return nstring_to(in, pos, s.data);
  }
  if (iequals(name, "MODSEQ")) {
    auto o = expect(in, pos, '(');
    if (!o) return o;
    auto n = number64(in, *o);
    if (!n) return std::unexpected(n.error());
    auto c = expect(in, n->pos, ')');
    if (!c) return c;
    m.modseq = n->value;
    return c;
  }
  return skip_value(in, pos);  // X-GM-LABELS and friends
}

Step fetch_attributes_to(std::string_view in, std::size_t pos, MessageData& m) {
  auto p = expect(in, pos, '(');
  if (!p) return p;
  pos = skip_spaces(in, *p);
  while (true) {
    if (pos >= in.size()) return more(pos);
    if (in[pos] == ')') return pos + 1;
    std::size_t start = pos;
    while (pos < in.size() && is_item_char(in[pos])) ++pos;
    if (pos >= in.size()) return more(pos);
    if (pos == start) return std::unexpected(err(pos, "expected a fetch item"));
    const std::string_view name = in.substr(start, pos - start);
    Step after;
    if ((iequals(name, "BODY") || iequals(name, "BINARY")) && in[pos] == '[') {
      auto slot = grow(m.sections, start);
      if (!slot) return std::unexpected(std::move(slot.error()));
      BodySection& s = **slot;
      s.name = upper(name);
      auto sec = section_to(in, pos, s.section);
      if (!sec) return sec;
      pos = *sec;
      if (pos >= in.size()) return more(pos);
      if (in[pos] == '<') {
        auto o = number(in, pos + 1);
        if (!o) return std::unexpected(o.error());
        auto q = expect(in, o->pos, '>');
        if (!q) return q;
        s.origin = o->value;
        pos = *q;
      }
      auto q = sp(in, pos);
      if (!q) return q;
      after = nstring_to(in, *q, s.data);
    } else {
      auto q = sp(in, pos);
      if (!q) return q;
      after = fetch_item_to(in, *q, name, m);
    }
    if (!after) return after;
    pos = skip_spaces(in, *after);
  }
}

}  // namespace

Result<MessageData> fetch_attributes(std::string_view in, std::size_t pos, std::uint32_t seq) {
  return parsed_with<MessageData>([&](MessageData& m) {
    m.seq = seq;
    return fetch_attributes_to(in, pos, m);
  });
}

Result<ListEntry> list_entry(std::string_view in, std::size_t pos) {
  auto f = flag_list(in, pos);
  if (!f) return std::unexpected(f.error());
  ListEntry e;
  e.attributes = std::move(f->value);
  auto q = sp(in, f->pos);
  if (!q) return std::unexpected(q.error());
  pos = *q;
  if (at_nil(in, pos)) {
    pos += 3;
  } else if (maybe_nil_prefix(in, pos)) {
    return more(in.size());
  } else {
    auto d = quoted(in, pos);
    if (!d) return std::unexpected(d.error());
    e.delimiter = std::move(d->value);
    pos = d->pos;
  }
  auto r = sp(in, pos);
  if (!r) return std::unexpected(r.error());
  auto name = astring(in, *r);
  if (!name) return std::unexpected(name.error());
  e.name = std::move(name->value);
  pos = name->pos;
  // extended data (RFC 5258) is read past and dropped
  while (pos < in.size() && in[pos] == ' ') {
    auto s = skip_value(in, skip_spaces(in, pos));
    if (!s) return std::unexpected(s.error());
    pos = *s;
  }
  return Parsed<ListEntry>{std::move(e), pos};
}

Result<MailboxStatus> mailbox_status(std::string_view in, std::size_t pos) {
  auto name = astring(in, pos);
  if (!name) return std::unexpected(name.error());
  MailboxStatus st;
  st.mailbox = std::move(name->value);
  pos = skip_spaces(in, name->pos);
  auto p = expect(in, pos, '(');
  if (!p) return std::unexpected(p.error());
  pos = skip_spaces(in, *p);
  while (true) {
    if (pos >= in.size()) return more(pos);
    if (in[pos] == ')') return Parsed<MailboxStatus>{std::move(st), pos + 1};
    auto a = atom(in, pos);
    if (!a) return std::unexpected(a.error());
    auto q = sp(in, a->pos);
    if (!q) return std::unexpected(q.error());
    auto n = number64(in, *q);
    if (!n) return std::unexpected(n.error());
    auto slot = grow(st.items, pos);
    if (!slot) return std::unexpected(std::move(slot.error()));
    **slot = {upper(a->value), n->value};
    pos = skip_spaces(in, n->pos);
  }
}

namespace {

Result<std::vector<std::string>> atoms_to_eol(std::string_view in, std::size_t pos) {
  std::vector<std::string> out;
  while (true) {
    pos = skip_spaces(in, pos);
    if (pos >= in.size()) return more(pos);
    if (in[pos] == '\r') return Parsed<std::vector<std::string>>{std::move(out), pos};
    std::size_t start = pos;
    while (pos < in.size() && is_atom_char(in[pos], true)) ++pos;
    if (pos >= in.size()) return more(pos);
    if (pos == start) return bad<std::vector<std::string>>(pos, "expected an atom");
    auto slot = grow(out, start);
    if (!slot) return std::unexpected(std::move(slot.error()));
    (*slot)->assign(in.substr(start, pos - start));
  }
}

std::optional<Status> status_word(std::string_view w) {
  if (iequals(w, "OK")) return Status::Ok;
  if (iequals(w, "NO")) return Status::No;
  if (iequals(w, "BAD")) return Status::Bad;
  if (iequals(w, "PREAUTH")) return Status::Preauth;
  if (iequals(w, "BYE")) return Status::Bye;
  return std::nullopt;
}

// After the status word: [SP resp-text]. Servers sometimes omit the text entirely.
Result<StatusResponse> status_rest(std::string_view in, std::size_t pos, Status s) {
  if (pos < in.size() && in[pos] == ' ') ++pos;
  auto t = response_text(in, pos);
  if (!t) return std::unexpected(t.error());
  return Parsed<StatusResponse>{StatusResponse{s, std::move(t->value)}, t->pos};
}

template <typename T>
Result<Response> untagged(Result<T>&& r) {
  if (!r) return std::unexpected(r.error());
  return Parsed<Response>{Response(Untagged(std::move(r->value))), r->pos};
}

Result<Response> untagged_response(std::string_view in, std::size_t pos) {
  if (pos >= in.size()) return more(pos);
  if (in[pos] >= '0' && in[pos] <= '9') {
    auto n = number(in, pos);
    if (!n) return std::unexpected(n.error());
    auto q = sp(in, n->pos);
    if (!q) return std::unexpected(q.error());
    auto a = atom(in, *q);
    if (!a) return std::unexpected(a.error());
    std::string word = upper(a->value);
    if (word == "EXISTS") return Parsed<Response>{Response(Untagged(Exists{n->value})), a->pos};
    if (word == "RECENT") return Parsed<Response>{Response(Untagged(Recent{n->value})), a->pos};
    if (word == "EXPUNGE") return Parsed<Response>{Response(Untagged(Expunge{n->value})), a->pos};
    if (word == "FETCH") {
      auto r = sp(in, a->pos);
      if (!r) return std::unexpected(r.error());
      return untagged(fetch_attributes(in, *r, n->value));
    }
    return bad<Response>(*q, "unknown message data");
  }
  auto a = atom(in, pos);
  if (!a) return std::unexpected(a.error());
  std::string word = upper(a->value);
  pos = a->pos;
  if (auto s = status_word(word)) return untagged(status_rest(in, pos, *s));
  if (word == "CAPABILITY") {
    auto atoms = atoms_to_eol(in, pos);
    if (!atoms) return std::unexpected(atoms.error());
    return Parsed<Response>{Response(Untagged(Capabilities{std::move(atoms->value)})), atoms->pos};
  }
  if (word == "ENABLED") {
    auto atoms = atoms_to_eol(in, pos);
    if (!atoms) return std::unexpected(atoms.error());
    return Parsed<Response>{Response(Untagged(Enabled{std::move(atoms->value)})), atoms->pos};
  }
  if (word == "FLAGS") {
    auto q = sp(in, pos);
    if (!q) return std::unexpected(q.error());
    auto f = flag_list(in, *q);
    if (!f) return std::unexpected(f.error());
    return Parsed<Response>{Response(Untagged(Flags{std::move(f->value)})), f->pos};
  }
  if (word == "LIST" || word == "LSUB") {
    auto q = sp(in, pos);
    if (!q) return std::unexpected(q.error());
    return untagged(list_entry(in, *q));
  }
  if (word == "STATUS") {
    auto q = sp(in, pos);
    if (!q) return std::unexpected(q.error());
    return untagged(mailbox_status(in, *q));
  }
  if (word == "SEARCH") {
    Search s;
    while (true) {
      if (pos >= in.size()) return more(pos);
      if (in[pos] == '\r') break;
      auto q = sp(in, pos);
      if (!q) return std::unexpected(q.error());
      pos = skip_spaces(in, *q);
      if (pos >= in.size()) return more(pos);
      if (in[pos] == '\r') break;
      if (in[pos] == '(') {  // (MODSEQ n) of CONDSTORE
        auto v = skip_value(in, pos);
        if (!v) return std::unexpected(v.error());
        pos = *v;
        continue;
      }
      auto n = number(in, pos);
      if (!n) return std::unexpected(n.error());
      auto slot = grow(s.numbers, pos);
      if (!slot) return std::unexpected(std::move(slot.error()));
      **slot = n->value;
      pos = n->pos;
    }
    return Parsed<Response>{Response(Untagged(std::move(s))), pos};
  }
  // Unknown data: kept raw up to the end of the response (literals included).
  OtherData o{word, {}};
  std::size_t start = pos;
  while (true) {
    if (pos >= in.size()) return more(pos);
    if (in[pos] == '\r') break;
    if (in[pos] == '{' || in[pos] == '"') {
      auto s = string(in, pos);
      if (!s) return std::unexpected(s.error());
      pos = s->pos;
      continue;
    }
    ++pos;
  }
  o.raw = std::string(in.substr(start, pos - start));
  return Parsed<Response>{Response(Untagged(std::move(o))), pos};
}

}  // namespace

Result<Response> response(std::string_view in, std::size_t pos, std::uint64_t room) {
  if (pos >= in.size()) return more(pos);
  struct Room {
    std::uint64_t* before;
    explicit Room(std::uint64_t* r) : before(std::exchange(t_room, r)) {}
    ~Room() { t_room = before; }
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
  } bounded(room == kNoRoomLimit ? nullptr : &room);
  Result<Response> r = std::unexpected(Failure{});
  if (in[pos] == '+') {
    std::size_t p = pos + 1;
    if (p < in.size() && in[p] == ' ') ++p;
    std::size_t eol = in.find("\r\n", p);
    if (eol == std::string_view::npos) return more(in.size());
    r = Parsed<Response>{Response(Continuation{std::string(in.substr(p, eol - p))}), eol};
  } else if (in[pos] == '*') {
    auto q = sp(in, pos + 1);
    if (!q) return std::unexpected(q.error());
    r = untagged_response(in, *q);
  } else {
    std::size_t start = pos;
    while (pos < in.size() && is_atom_char(in[pos], true) && in[pos] != '+') ++pos;
    if (pos >= in.size()) return more(pos);
    if (pos == start) return bad<Response>(pos, R"(expected a tag, "*" or "+")");
    std::string tag(in.substr(start, pos - start));
    auto q = sp(in, pos);
    if (!q) return std::unexpected(q.error());
    auto a = atom(in, *q);
    if (!a) return std::unexpected(a.error());
    auto s = status_word(a->value);
    if (!s || *s == Status::Preauth || *s == Status::Bye) return bad<Response>(*q, "expected OK, NO or BAD");
    auto st = status_rest(in, a->pos, *s);
    if (!st) return std::unexpected(st.error());
    r = Parsed<Response>{Response(Tagged{std::move(tag), std::move(st->value)}), st->pos};
  }
  if (!r) return r;
  auto end = crlf(in, r->pos);
  if (!end) return std::unexpected(end.error());
  r->pos = *end;
  return r;
}

namespace {

// Whether the first line of a response is a continuation request ("+ ...") or a status response
// ("* OK ...", "* BYE ...", "tag NO ..."): text to the end of the line, whatever it ends in.
bool is_text_line(std::string_view line) {
  if (line.starts_with('+')) return true;
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  std::string_view rest = line.substr(space + 1);
  auto s = status_word(rest.substr(0, rest.find(' ')));
  if (!s) return false;
  return line.starts_with("* ") || *s == Status::Ok || *s == Status::No || *s == Status::Bad;
}

}  // namespace

std::expected<std::size_t, Failure> frame_response(std::string_view in, FrameState& st) {
  while (true) {
    if (st.literal_end > 0) {
      if (in.size() < st.literal_end) {
        st.scanned = in.size();
        return std::unexpected(Failure::more(in.size()));
      }
      st.line_start = st.scanned = st.literal_end;
      st.literal_end = 0;
    }
    std::size_t from = std::max(st.scanned, st.line_start);
    std::size_t eol = in.find("\r\n", from);
    if (eol == std::string_view::npos) {
      if (in.size() - st.line_start > kMaxLine)
        return std::unexpected(Failure::over(st.line_start, "response line longer than the limit"));
      // the last byte may be the CR of a CRLF split across reads
      if (!in.empty()) st.scanned = std::max(st.line_start, in.size() - 1);
      return std::unexpected(Failure::more(in.size()));
    }
    std::size_t line = st.line_start;
    if (eol - line > kMaxLine) return std::unexpected(Failure::over(line, "response line longer than the limit"));
    // does the line end in a literal announcement "{n}" or "{n+}"? The text of a status response
    // or a continuation request runs to the end of its line and holds none.
    if (eol > line && in[eol - 1] == '}' && !(line == 0 && is_text_line(in.substr(0, eol)))) {
      std::size_t digits_end = eol - 1;
      if (digits_end > line && in[digits_end - 1] == '+') --digits_end;
      std::size_t j = digits_end;
      while (j > line && in[j - 1] >= '0' && in[j - 1] <= '9') --j;
      if (j < digits_end && j > line && in[j - 1] == '{') {
        std::uint64_t n = 0;
        auto [ptr, ec] = std::from_chars(in.data() + j, in.data() + digits_end, n);
        if (ec != std::errc() || ptr != in.data() + digits_end || n > std::numeric_limits<std::size_t>::max() / 2 - eol)
          return std::unexpected(Failure::error(j, "literal size out of range"));
        if (n > st.max_literal) return std::unexpected(Failure::over(j, "literal larger than the limit"));
        if (eol + 2 + n > st.max_response) return std::unexpected(Failure::over(j, "response larger than the limit"));
        st.literal_end = eol + 2 + static_cast<std::size_t>(n);
        st.scanned = eol + 2;
        continue;
      }
    }
    st.scanned = st.line_start = st.literal_end = 0;
    return eol + 2;
  }
}

}  // namespace parse

// --- record helpers ---------------------------------------------------------------------------

std::optional<std::uint32_t> ResponseText::code_number() const {
  if (!code) return std::nullopt;
  std::string_view a = code_args;
  std::size_t end = a.find(' ');
  a = a.substr(0, end);
  std::uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
  if (a.empty() || ec != std::errc() || ptr != a.data() + a.size()) return std::nullopt;
  return v;
}

bool ResponseText::has_code(std::string_view name) const { return code && parse::iequals(*code, name); }

const BodySection* MessageData::body(std::string_view section) const {
  for (const auto& s : sections)
    if (s.name != "BINARY" && parse::iequals(s.section, section)) return &s;
  return nullptr;
}

const std::string* MessageData::header() const {
  const BodySection* s = body("HEADER");
  return s && s->data ? &*s->data : nullptr;
}

bool MessageData::has_flag(std::string_view f) const {
  if (!flags) return false;
  return std::any_of(flags->begin(), flags->end(), [&](const std::string& x) { return parse::iequals(x, f); });
}

const MessageData* find_uid(const std::vector<MessageData>& fetched, std::uint32_t uid,
                            bool (*carries)(const MessageData&)) {
  const MessageData* first = nullptr;
  for (const auto& m : fetched) {
    if (m.uid != uid) continue;
    if (carries == nullptr || carries(m)) return &m;
    if (first == nullptr) first = &m;
  }
  return first;
}

namespace {

// Strings up to this length live inside their record.
const std::size_t kInlineString = std::string().capacity();

std::size_t heap(const std::string& s) { return s.capacity() > kInlineString ? s.capacity() + 1 : 0; }
std::size_t heap(const std::optional<std::string>& s) { return s ? heap(*s) : 0; }
std::size_t heap(std::uint32_t) { return 0; }
std::size_t heap(const std::pair<std::string, std::string>& p) { return heap(p.first) + heap(p.second); }
std::size_t heap(const std::pair<std::string, std::uint64_t>& p) { return heap(p.first); }
std::size_t heap(const Address& a) { return heap(a.name) + heap(a.adl) + heap(a.mailbox) + heap(a.host); }
std::size_t heap(const BodyPart& p);
std::size_t heap(const BodySection& s);
template <typename T>
std::size_t heap(const std::vector<T>& v) {
  std::size_t n = v.capacity() * sizeof(T);
  for (const auto& x : v) n += heap(x);
  return n;
}
template <typename T>
std::size_t heap(const std::optional<std::vector<T>>& v) {
  return v ? heap(*v) : 0;
}
std::size_t heap(const Envelope& e) {
  std::size_t n = heap(e.date) + heap(e.subject) + heap(e.in_reply_to) + heap(e.message_id);
  for (const auto* list : {&e.from, &e.sender, &e.reply_to, &e.to, &e.cc, &e.bcc}) n += heap(*list);
  return n;
}
template <typename T>
std::size_t heap(const Boxed<T>& b) {
  return b ? sizeof(T) + heap(*b) : 0;
}
// Parts nest no deeper than the parser builds them (an over-deep structure becomes one part).
std::size_t heap(const BodyPart& p) {
  std::size_t n = heap(p.type) + heap(p.subtype) + heap(p.params) + heap(p.id) + heap(p.description) +
                  heap(p.encoding) + heap(p.envelope) + heap(p.children) + heap(p.md5) + heap(p.language) +
                  heap(p.location);
  if (p.disposition) n += heap(p.disposition->type) + heap(p.disposition->params);
  return n;
}
std::size_t heap(const BodySection& s) { return heap(s.name) + heap(s.section) + heap(s.data); }
std::size_t heap(const ResponseText& t) { return heap(t.code) + heap(t.code_args) + heap(t.text) + heap(t.raw); }
std::size_t heap(const StatusResponse& s) { return heap(s.text); }
std::size_t heap(const Capabilities& c) { return heap(c.atoms); }
std::size_t heap(const Flags& f) { return heap(f.flags); }
std::size_t heap(const Exists&) { return 0; }
std::size_t heap(const Recent&) { return 0; }
std::size_t heap(const Expunge&) { return 0; }
std::size_t heap(const MessageData& m) {
  return heap(m.flags) + heap(m.internal_date) + heap(m.envelope) + heap(m.body_structure) + heap(m.sections);
}
std::size_t heap(const ListEntry& e) { return heap(e.attributes) + heap(e.delimiter) + heap(e.name); }
std::size_t heap(const MailboxStatus& s) { return heap(s.mailbox) + heap(s.items); }
std::size_t heap(const Search& s) { return heap(s.numbers); }
std::size_t heap(const Enabled& e) { return heap(e.atoms); }
std::size_t heap(const OtherData& o) { return heap(o.name) + heap(o.raw); }

}  // namespace

std::size_t held_bytes(const Untagged& u) {
  return sizeof(Untagged) + std::visit([](const auto& v) { return heap(v); }, u);
}

bool ListEntry::has_attribute(std::string_view a) const {
  return std::any_of(attributes.begin(), attributes.end(), [&](const std::string& x) { return parse::iequals(x, a); });
}

std::optional<std::uint64_t> MailboxStatus::get(std::string_view name) const {
  for (const auto& [k, v] : items)
    if (parse::iequals(k, name)) return v;
  return std::nullopt;
}

}  // namespace platform::imap
