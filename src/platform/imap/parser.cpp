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
    case '(': case ')': case '{': case ' ': case '%': case '*': case '"': case '\\':
      return false;
    case ']':
      return allow_bracket;
    default:
      return true;  // bytes over 0x7f are let through: servers with UTF8=ACCEPT send them bare
  }
}

Failure err(std::size_t at, std::string m) { return Failure::error(at, std::move(m)); }
template <typename T>
std::unexpected<Failure> bad(std::size_t at, std::string m) {
  return std::unexpected(Failure::error(at, std::move(m)));
}
std::unexpected<Failure> more(std::size_t at) { return std::unexpected(Failure::more(at)); }

[[gnu::noinline, gnu::cold]] std::unexpected<Failure> not_expected(std::size_t pos, char c) {
  std::string what = "expected '";
  what += c;
  what += "'";
  return std::unexpected(err(pos, std::move(what)));
}

// Expects the byte c at pos; gives the position after it.
inline std::expected<std::size_t, Failure> expect(std::string_view in, std::size_t pos, char c) {
  if (pos >= in.size()) [[unlikely]]
    return more(pos);
  if (in[pos] != c) [[unlikely]]
    return not_expected(pos, c);
  return pos + 1;
}

std::expected<std::size_t, Failure> sp(std::string_view in, std::size_t pos) { return expect(in, pos, ' '); }

std::expected<std::size_t, Failure> crlf(std::string_view in, std::size_t pos) {
  auto p = expect(in, pos, '\r');
  if (!p) return p;
  return expect(in, *p, '\n');
}

// Skips any run of spaces (servers differ on single or missing spaces between list elements).
std::size_t skip_spaces(std::string_view in, std::size_t pos) {
  while (pos < in.size() && in[pos] == ' ') ++pos;
  return pos;
}

bool at_nil(std::string_view in, std::size_t pos) {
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

// "[...]" of an unknown fetch item: up to the first "]", never past the end of the line.
std::expected<std::size_t, Failure> skip_bracketed(std::string_view in, std::size_t pos) {
  for (std::size_t i = pos + 1; i < in.size(); ++i) {
    if (in[i] == ']') return i + 1;
    if (in[i] == '\r' || in[i] == '\n') return std::unexpected(err(i, "unterminated section"));
  }
  return more(in.size());
}

// Skips one value of unknown meaning: an atom, number, NIL, string or parenthesised list of those,
// nested to any depth. A counter stands in for recursion, so depth costs neither stack nor memory.
std::expected<std::size_t, Failure> skip_value(std::string_view in, std::size_t pos) {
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
      auto s = string(in, pos);
      if (!s) return std::unexpected(s.error());
      pos = s->pos;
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

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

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

namespace {
// The bytes that end a run of plain text inside a quoted string.
constexpr auto kQuotedStop = [] {
  std::array<bool, 256> t{};
  t['"'] = t['\\'] = t['\r'] = t['\n'] = true;
  return t;
}();
}  // namespace

Result<std::string> quoted(std::string_view in, std::size_t pos) {
  auto p = expect(in, pos, '"');
  if (!p) return std::unexpected(p.error());
  pos = *p;
  std::size_t first = pos;
  while (first < in.size() && !kQuotedStop[static_cast<unsigned char>(in[first])]) ++first;
  if (first < in.size() && in[first] == '"')  // no escapes: the usual case, taken whole
    return Parsed<std::string>{std::string(in.substr(pos, first - pos)), first + 1};
  std::string out;
  while (true) {
    // copy the run of plain bytes at once
    std::size_t run = pos;
    while (run < in.size() && !kQuotedStop[static_cast<unsigned char>(in[run])]) ++run;
    out.append(in.data() + pos, run - pos);
    pos = run;
    if (pos >= in.size()) return more(pos);
    char c = in[pos];
    if (c == '"') return Parsed<std::string>{std::move(out), pos + 1};
    if (c == '\r' || c == '\n') return bad<std::string>(pos, "line break inside a quoted string");
    if (pos + 1 >= in.size()) return more(pos + 1);
    char e = in[pos + 1];
    if (e != '"' && e != '\\') return bad<std::string>(pos + 1, "bad escape in a quoted string");
    out += e;
    pos += 2;
  }
}

Result<std::string> literal(std::string_view in, std::size_t pos) {
  auto p = expect(in, pos, '{');
  if (!p) return std::unexpected(p.error());
  auto n = number64(in, *p);
  if (!n) return std::unexpected(n.error());
  pos = n->pos;
  if (pos < in.size() && in[pos] == '+') ++pos;  // a non-synchronising form, as some servers echo
  auto q = expect(in, pos, '}');
  if (!q) return std::unexpected(q.error());
  auto r = crlf(in, *q);
  if (!r) return std::unexpected(r.error());
  pos = *r;
  if (n->value > in.size() - pos) return more(in.size());
  return Parsed<std::string>{std::string(in.substr(pos, n->value)), pos + static_cast<std::size_t>(n->value)};
}

Result<std::string> string(std::string_view in, std::size_t pos) {
  if (pos >= in.size()) return more(pos);
  if (in[pos] == '"') return quoted(in, pos);
  if (in[pos] == '{') return literal(in, pos);
  return bad<std::string>(pos, "expected a string");
}

Result<std::optional<std::string>> nstring(std::string_view in, std::size_t pos) {
  if (pos >= in.size()) return more(pos);
  if (at_nil(in, pos)) return Parsed<std::optional<std::string>>{std::nullopt, pos + 3};
  if (maybe_nil_prefix(in, pos)) return more(in.size());
  auto s = string(in, pos);
  if (!s) return std::unexpected(s.error());
  return Parsed<std::optional<std::string>>{std::move(s->value), s->pos};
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

// A flag: "\Seen", "$Keyword", "\*".
Result<std::string> flag(std::string_view in, std::size_t pos) {
  std::size_t start = pos;
  if (pos < in.size() && in[pos] == '\\') {
    ++pos;
    if (pos < in.size() && in[pos] == '*') return Parsed<std::string>{"\\*", pos + 1};
  }
  auto a = atom(in, pos);
  if (!a) return std::unexpected(a.error());
  return Parsed<std::string>{std::string(in.substr(start, a->pos - start)), a->pos};
}

}  // namespace

Result<std::vector<std::string>> flag_list(std::string_view in, std::size_t pos) {
  auto p = expect(in, pos, '(');
  if (!p) return std::unexpected(p.error());
  pos = skip_spaces(in, *p);
  std::vector<std::string> out;
  while (true) {
    if (pos >= in.size()) return more(pos);
    if (in[pos] == ')') return Parsed<std::vector<std::string>>{std::move(out), pos + 1};
    auto f = flag(in, pos);
    if (!f) return std::unexpected(f.error());
    out.push_back(std::move(f->value));
    pos = skip_spaces(in, f->pos);
  }
}

namespace {

Result<Address> address(std::string_view in, std::size_t pos) {
  auto p = expect(in, pos, '(');
  if (!p) return std::unexpected(p.error());
  pos = *p;
  Address a;
  std::optional<std::string>* fields[] = {&a.name, &a.adl, &a.mailbox, &a.host};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) pos = skip_spaces(in, pos);
    auto s = nstring(in, pos);
    if (!s) return std::unexpected(s.error());
    *fields[i] = std::move(s->value);
    pos = s->pos;
  }
  auto q = expect(in, skip_spaces(in, pos), ')');
  if (!q) return std::unexpected(q.error());
  return Parsed<Address>{std::move(a), *q};
}

Result<std::vector<Address>> address_list(std::string_view in, std::size_t pos) {
  if (pos >= in.size()) return more(pos);
  if (at_nil(in, pos)) return Parsed<std::vector<Address>>{{}, pos + 3};
  if (maybe_nil_prefix(in, pos)) return more(in.size());
  auto p = expect(in, pos, '(');
  if (!p) return std::unexpected(p.error());
  pos = skip_spaces(in, *p);
  std::vector<Address> out;
  while (true) {
    if (pos >= in.size()) return more(pos);
    if (in[pos] == ')') return Parsed<std::vector<Address>>{std::move(out), pos + 1};
    auto a = address(in, pos);
    if (!a) return std::unexpected(a.error());
    out.push_back(std::move(a->value));
    pos = skip_spaces(in, a->pos);
  }
}

}  // namespace

Result<Envelope> envelope(std::string_view in, std::size_t pos) {
  auto p = expect(in, pos, '(');
  if (!p) return std::unexpected(p.error());
  pos = *p;
  Envelope e;
  auto ns = [&](std::optional<std::string>& field) -> std::expected<void, Failure> {
    auto s = nstring(in, pos);
    if (!s) return std::unexpected(s.error());
    field = std::move(s->value);
    pos = s->pos;
    return {};
  };
  auto al = [&](std::vector<Address>& field) -> std::expected<void, Failure> {
    auto s = address_list(in, pos);
    if (!s) return std::unexpected(s.error());
    field = std::move(s->value);
    pos = s->pos;
    return {};
  };
  auto space = [&]() -> std::expected<void, Failure> {
    auto q = sp(in, pos);
    if (!q) return std::unexpected(q.error());
    pos = *q;
    return {};
  };
  std::expected<void, Failure> r = ns(e.date);
  if (r) r = space();
  if (r) r = ns(e.subject);
  for (auto* list : {&e.from, &e.sender, &e.reply_to, &e.to, &e.cc, &e.bcc}) {
    if (r) r = space();
    if (r) r = al(*list);
  }
  if (r) r = space();
  if (r) r = ns(e.in_reply_to);
  if (r) r = space();
  if (r) r = ns(e.message_id);
  if (!r) return std::unexpected(r.error());
  auto q = expect(in, pos, ')');
  if (!q) return std::unexpected(q.error());
  return Parsed<Envelope>{std::move(e), *q};
}

namespace {

// body-fld-param: NIL or "(" string SP string *(SP string SP string) ")"; "()" tolerated.
Result<Params> params(std::string_view in, std::size_t pos) {
  if (pos >= in.size()) return more(pos);
  if (at_nil(in, pos)) return Parsed<Params>{{}, pos + 3};
  if (maybe_nil_prefix(in, pos)) return more(in.size());
  auto p = expect(in, pos, '(');
  if (!p) return std::unexpected(p.error());
  pos = skip_spaces(in, *p);
  Params out;
  while (true) {
    if (pos >= in.size()) return more(pos);
    if (in[pos] == ')') return Parsed<Params>{std::move(out), pos + 1};
    auto k = string(in, pos);
    if (!k) return std::unexpected(k.error());
    auto q = sp(in, k->pos);
    if (!q) return std::unexpected(q.error());
    auto v = nstring(in, *q);  // some servers send NIL values
    if (!v) return std::unexpected(v.error());
    out.emplace_back(std::move(k->value), std::move(v->value).value_or(""));
    pos = skip_spaces(in, v->pos);
  }
}

// A string or NIL read as text (empty for NIL): media types and encodings of sloppy servers.
Result<std::string> text_or_nil(std::string_view in, std::size_t pos) {
  if (pos >= in.size()) return more(pos);
  if (at_nil(in, pos)) return Parsed<std::string>{std::string(), pos + 3};
  if (maybe_nil_prefix(in, pos)) return more(in.size());
  return string(in, pos);
}

Result<std::optional<Disposition>> disposition(std::string_view in, std::size_t pos) {
  if (pos >= in.size()) return more(pos);
  if (at_nil(in, pos)) return Parsed<std::optional<Disposition>>{std::nullopt, pos + 3};
  if (maybe_nil_prefix(in, pos)) return more(in.size());
  auto p = expect(in, pos, '(');
  if (!p) return std::unexpected(p.error());
  auto t = string(in, *p);
  if (!t) return std::unexpected(t.error());
  pos = skip_spaces(in, t->pos);
  Disposition d{std::move(t->value), {}};
  if (pos < in.size() && in[pos] != ')') {
    auto ps = params(in, pos);
    if (!ps) return std::unexpected(ps.error());
    d.params = std::move(ps->value);
    pos = skip_spaces(in, ps->pos);
  }
  auto q = expect(in, pos, ')');
  if (!q) return std::unexpected(q.error());
  return Parsed<std::optional<Disposition>>{std::move(d), *q};
}

Result<std::vector<std::string>> language(std::string_view in, std::size_t pos) {
  if (pos >= in.size()) return more(pos);
  if (in[pos] == '(') {
    pos = skip_spaces(in, pos + 1);
    std::vector<std::string> out;
    while (true) {
      if (pos >= in.size()) return more(pos);
      if (in[pos] == ')') return Parsed<std::vector<std::string>>{std::move(out), pos + 1};
      auto s = string(in, pos);
      if (!s) return std::unexpected(s.error());
      out.push_back(std::move(s->value));
      pos = skip_spaces(in, s->pos);
    }
  }
  auto s = nstring(in, pos);
  if (!s) return std::unexpected(s.error());
  std::vector<std::string> out;
  if (s->value) out.push_back(std::move(*s->value));
  return Parsed<std::vector<std::string>>{std::move(out), s->pos};
}

// The optional tail shared by single parts and multiparts after md5/params:
// [SP disposition [SP language [SP location *(SP extension)]]], then ")".
std::expected<std::size_t, Failure> extension_tail(std::string_view in, std::size_t pos, BodyPart& part) {
  auto next = [&](std::size_t p) -> std::optional<std::size_t> {
    // another element follows when a space comes before the closing parenthesis
    if (p < in.size() && in[p] == ' ') return skip_spaces(in, p);
    return std::nullopt;
  };
  if (auto p = next(pos)) {
    auto d = disposition(in, *p);
    if (!d) return std::unexpected(d.error());
    part.disposition = std::move(d->value);
    pos = d->pos;
    if (auto p2 = next(pos)) {
      auto l = language(in, *p2);
      if (!l) return std::unexpected(l.error());
      part.language = std::move(l->value);
      pos = l->pos;
      if (auto p3 = next(pos)) {
        auto loc = nstring(in, *p3);
        if (!loc) return std::unexpected(loc.error());
        part.location = std::move(loc->value);
        pos = loc->pos;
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
Result<SingleStart> single_part_fields(std::string_view in, std::size_t pos, BodyPart& part) {
  auto type = text_or_nil(in, pos);
  if (!type) return std::unexpected(type.error());
  auto q = sp(in, type->pos);
  if (!q) return std::unexpected(q.error());
  auto sub = text_or_nil(in, *q);
  if (!sub) return std::unexpected(sub.error());
  part.type = std::move(type->value);
  part.subtype = std::move(sub->value);
  pos = sub->pos;
  // body-fields
  auto s1 = sp(in, pos);
  if (!s1) return std::unexpected(s1.error());
  auto ps = params(in, *s1);
  if (!ps) return std::unexpected(ps.error());
  part.params = std::move(ps->value);
  auto s2 = sp(in, ps->pos);
  if (!s2) return std::unexpected(s2.error());
  auto id = nstring(in, *s2);
  if (!id) return std::unexpected(id.error());
  part.id = std::move(id->value);
  auto s3 = sp(in, id->pos);
  if (!s3) return std::unexpected(s3.error());
  auto desc = nstring(in, *s3);
  if (!desc) return std::unexpected(desc.error());
  part.description = std::move(desc->value);
  auto s4 = sp(in, desc->pos);
  if (!s4) return std::unexpected(s4.error());
  auto enc = text_or_nil(in, *s4);
  if (!enc) return std::unexpected(enc.error());
  part.encoding = std::move(enc->value);
  auto s5 = sp(in, enc->pos);
  if (!s5) return std::unexpected(s5.error());
  auto size = number64(in, *s5);
  if (!size) return std::unexpected(size.error());
  part.size = size->value;
  pos = size->pos;

  bool is_message = iequals(part.type, "MESSAGE") &&
                    (iequals(part.subtype, "RFC822") || iequals(part.subtype, "GLOBAL"));
  if (is_message && pos + 1 < in.size() && in[pos] == ' ' && in[pos + 1] == '(') {
    part.kind = BodyPart::Kind::Message;
    auto env = envelope(in, pos + 1);
    if (!env) return std::unexpected(env.error());
    part.envelope = std::move(env->value);
    auto s6 = sp(in, env->pos);
    if (!s6) return std::unexpected(s6.error());
    return Parsed<SingleStart>{{*s6, true}, *s6};
  }
  if (iequals(part.type, "TEXT")) {
    part.kind = BodyPart::Kind::Text;
    auto s6 = sp(in, pos);
    if (!s6) return std::unexpected(s6.error());
    auto lines = number64(in, *s6);
    if (!lines) return std::unexpected(lines.error());
    part.lines = lines->value;
    pos = lines->pos;
  } else {
    part.kind = BodyPart::Kind::Basic;
  }
  return Parsed<SingleStart>{{pos, false}, pos};
}

// body-ext-1part: md5 first, then the shared tail.
std::expected<std::size_t, Failure> single_part_end(std::string_view in, std::size_t pos, BodyPart& part) {
  if (pos < in.size() && in[pos] == ' ') {
    auto md5 = nstring(in, skip_spaces(in, pos));
    if (!md5) return std::unexpected(md5.error());
    part.md5 = std::move(md5->value);
    pos = md5->pos;
  }
  return extension_tail(in, pos, part);
}

// After the last child of a multipart: subtype, its parameters and the shared tail.
std::expected<std::size_t, Failure> multipart_end(std::string_view in, std::size_t pos, BodyPart& part) {
  auto sub = string(in, pos);
  if (!sub) return std::unexpected(sub.error());
  part.subtype = std::move(sub->value);
  pos = sub->pos;
  if (pos < in.size() && in[pos] == ' ') {
    auto ps = params(in, skip_spaces(in, pos));
    if (!ps) return std::unexpected(ps.error());
    part.params = std::move(ps->value);
    pos = ps->pos;
  }
  return extension_tail(in, pos, part);
}

// After the enclosed body of a message/rfc822 part: its line count, then extension data.
std::expected<std::size_t, Failure> message_part_end(std::string_view in, std::size_t pos, BodyPart& part) {
  auto s7 = sp(in, pos);
  if (!s7) return std::unexpected(s7.error());
  auto lines = number64(in, *s7);
  if (!lines) return std::unexpected(lines.error());
  part.lines = lines->value;
  return single_part_end(in, lines->pos, part);
}

}  // namespace

// The tree is built with an explicit stack of the parts still open (multiparts waiting for more
// children, messages waiting for their enclosed body), so nesting never deepens the call stack.
Result<BodyPart> body(std::string_view in, std::size_t pos) {
  struct Open {
    BodyPart part;
    bool message;  // a message/rfc822 part waiting for its enclosed body
  };
  std::vector<Open> open;
  while (true) {
    // a part begins at pos
    auto p = expect(in, pos, '(');
    if (!p) return std::unexpected(p.error());
    pos = *p;
    if (pos >= in.size()) return more(pos);
    if (open.size() >= kMaxBodyDepth) return bad<BodyPart>(pos, "body structure nested too deep");
    BodyPart done;
    if (in[pos] == '(') {
      BodyPart multi;
      multi.kind = BodyPart::Kind::Multipart;
      multi.type = "MULTIPART";
      open.push_back(Open{std::move(multi), false});
      continue;
    }
    auto fields = single_part_fields(in, pos, done);
    if (!fields) return std::unexpected(fields.error());
    if (fields->value.inner) {
      open.push_back(Open{std::move(done), true});
      pos = fields->pos;
      continue;
    }
    auto end = single_part_end(in, fields->pos, done);
    if (!end) return std::unexpected(end.error());
    pos = *end;
    // hand the finished part to the open parts, closing those it completes
    while (true) {
      if (open.empty()) return Parsed<BodyPart>{std::move(done), pos};
      Open& top = open.back();
      top.part.children.push_back(std::move(done));
      std::expected<std::size_t, Failure> closed;
      if (top.message) {
        closed = message_part_end(in, pos, top.part);
      } else {
        pos = skip_spaces(in, pos);
        if (pos >= in.size()) return more(pos);
        if (in[pos] == '(') break;  // the next child
        closed = multipart_end(in, pos, top.part);
      }
      if (!closed) return std::unexpected(closed.error());
      pos = *closed;
      done = std::move(top.part);
      open.pop_back();
    }
  }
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
Result<std::string> section_spec(std::string_view in, std::size_t pos) {
  auto p = expect(in, pos, '[');
  if (!p) return std::unexpected(p.error());
  for (std::size_t i = *p; i < in.size(); ++i) {
    char c = in[i];
    if (c == ']') return Parsed<std::string>{std::string(in.substr(*p, i - *p)), i + 1};
    if (c == '\r' || c == '\n') return bad<std::string>(i, "unterminated section");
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

}  // namespace

Result<MessageData> fetch_attributes(std::string_view in, std::size_t pos, std::uint32_t seq) {
  auto p = expect(in, pos, '(');
  if (!p) return std::unexpected(p.error());
  pos = skip_spaces(in, *p);
  MessageData m;
  m.seq = seq;
  while (true) {
    if (pos >= in.size()) return more(pos);
    if (in[pos] == ')') return Parsed<MessageData>{std::move(m), pos + 1};
    // item name: letters, digits, ".", "-" (BODY.PEEK never comes back; BODY[ ends at "[")
    std::size_t start = pos;
    while (pos < in.size() && is_item_char(in[pos])) ++pos;
    if (pos >= in.size()) return more(pos);
    if (pos == start) return bad<MessageData>(pos, "expected a fetch item");
    const std::string name_text = upper(in.substr(start, pos - start));
    const std::string_view name = name_text;
    std::size_t after;
    if ((name == "BODY" || name == "BINARY") && in[pos] == '[') {
      auto sec = section_spec(in, pos);
      if (!sec) return std::unexpected(sec.error());
      BodySection s{name_text, std::move(sec->value), std::nullopt, std::nullopt};
      pos = sec->pos;
      if (pos >= in.size()) return more(pos);
      if (in[pos] == '<') {
        auto o = number(in, pos + 1);
        if (!o) return std::unexpected(o.error());
        auto q = expect(in, o->pos, '>');
        if (!q) return std::unexpected(q.error());
        s.origin = o->value;
        pos = *q;
      }
      auto q = sp(in, pos);
      if (!q) return std::unexpected(q.error());
      auto data = nstring(in, *q);
      if (!data) return std::unexpected(data.error());
      s.data = std::move(data->value);
      m.sections.push_back(std::move(s));
      after = data->pos;
    } else {
      auto q = sp(in, pos);
      if (!q) return std::unexpected(q.error());
      pos = *q;
      if (name == "UID") {
        auto n = number(in, pos);
        if (!n) return std::unexpected(n.error());
        m.uid = n->value;
        after = n->pos;
      } else if (name == "FLAGS") {
        auto f = flag_list(in, pos);
        if (!f) return std::unexpected(f.error());
        m.flags = std::move(f->value);
        after = f->pos;
      } else if (name == "INTERNALDATE") {
        auto s = string(in, pos);
        if (!s) return std::unexpected(s.error());
        m.internal_date = std::move(s->value);
        after = s->pos;
      } else if (name == "RFC822.SIZE") {
        auto n = number64(in, pos);
        if (!n) return std::unexpected(n.error());
        m.size = n->value;
        after = n->pos;
      } else if (name == "ENVELOPE") {
        auto e = envelope(in, pos);
        if (!e) return std::unexpected(e.error());
        m.envelope = std::move(e->value);
        after = e->pos;
      } else if (name == "BODYSTRUCTURE" || name == "BODY") {
        auto b = body(in, pos);
        if (b) {
          m.body_structure = std::move(b->value);
          after = b->pos;
        } else {
          if (b.error().need_more) return std::unexpected(b.error());
          auto s = skip_value(in, pos);
          if (!s) return std::unexpected(s.error());
          m.body_structure = opaque_part();
          after = *s;
        }
      } else if (name == "RFC822" || name == "RFC822.HEADER" || name == "RFC822.TEXT") {
        auto data = nstring(in, pos);
        if (!data) return std::unexpected(data.error());
        m.sections.push_back(BodySection{name_text, name == "RFC822.HEADER" ? "HEADER" : name == "RFC822.TEXT" ? "TEXT" : "",
                                         std::nullopt, std::move(data->value)});
        after = data->pos;
      } else if (name == "MODSEQ") {
        auto o = expect(in, pos, '(');
        if (!o) return std::unexpected(o.error());
        auto n = number64(in, *o);
        if (!n) return std::unexpected(n.error());
        auto c = expect(in, n->pos, ')');
        if (!c) return std::unexpected(c.error());
        m.modseq = n->value;
        after = *c;
      } else {
        auto s = skip_value(in, pos);  // X-GM-LABELS and friends
        if (!s) return std::unexpected(s.error());
        after = *s;
      }
    }
    pos = skip_spaces(in, after);
  }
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
    st.items.emplace_back(upper(a->value), n->value);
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
    out.emplace_back(in.substr(start, pos - start));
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
      s.numbers.push_back(n->value);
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

Result<Response> response(std::string_view in, std::size_t pos) {
  if (pos >= in.size()) return more(pos);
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
    if (pos == start) return bad<Response>(pos, "expected a tag, \"*\" or \"+\"");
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
        return std::unexpected(Failure::error(st.line_start, "response line longer than the limit"));
      // the last byte may be the CR of a CRLF split across reads
      if (!in.empty()) st.scanned = std::max(st.line_start, in.size() - 1);
      return std::unexpected(Failure::more(in.size()));
    }
    std::size_t line = st.line_start;
    if (eol - line > kMaxLine) return std::unexpected(Failure::error(line, "response line longer than the limit"));
    // does the line end in a literal announcement "{n}" or "{n+}"?
    if (eol > line && in[eol - 1] == '}') {
      std::size_t digits_end = eol - 1;
      if (digits_end > line && in[digits_end - 1] == '+') --digits_end;
      std::size_t j = digits_end;
      while (j > line && in[j - 1] >= '0' && in[j - 1] <= '9') --j;
      if (j < digits_end && j > line && in[j - 1] == '{') {
        std::uint64_t n = 0;
        auto [ptr, ec] = std::from_chars(in.data() + j, in.data() + digits_end, n);
        if (ec != std::errc() || ptr != in.data() + digits_end ||
            n > std::numeric_limits<std::size_t>::max() / 2 - eol)
          return std::unexpected(Failure::error(j, "literal size out of range"));
        if (n > st.max_literal) return std::unexpected(Failure::error(j, "literal larger than the limit"));
        if (eol + 2 + n > st.max_response)
          return std::unexpected(Failure::error(j, "response larger than the limit"));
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

bool ListEntry::has_attribute(std::string_view a) const {
  return std::any_of(attributes.begin(), attributes.end(), [&](const std::string& x) { return parse::iequals(x, a); });
}

std::optional<std::uint64_t> MailboxStatus::get(std::string_view name) const {
  for (const auto& [k, v] : items)
    if (parse::iequals(k, name)) return v;
  return std::nullopt;
}

}  // namespace platform::imap
