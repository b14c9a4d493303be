/*
 * Turns an account and a composed message into a checked header list, a tree of MIME parts and an
 * SMTP envelope, which BuiltMessage later joins into the bytes to send or store. Addresses are
 * checked first, and accepted recipients go both into the To, Cc and Bcc fields and into one
 * shared list that becomes the envelope. Each header value is kept twice, raw for lookups and
 * encoded for the wire, and an empty encoded form marks a value the header writer refused.
 * Building must look for that mark before it returns, because formatting just concatenates the
 * encoded forms and would drop such a field silently. Drafts and sent mail share this path but
 * differ in how refused addresses, missing recipients and Bcc are treated.
 */
#include "outgoing/build.hpp"

#include <arpa/inet.h>
#include <idn2.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <random>

#include "outgoing/mime_wire.hpp"
#include "platform/encoding/text.hpp"

namespace outgoing {

namespace {

using core::AppError;
using core::EmailAddress;

// The length is given because a view built from the bare literal would stop at the NUL and lose
// the third character.
constexpr std::string_view line_break_or_nul{"\r\n\0", 3};

constexpr std::string_view alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

using platform::encoding::iequals_ascii;

// Bytes from 0x80 up pass one at a time, so this can't tell whether they form valid UTF-8. Callers
// check that for the whole text.
bool is_atext(char ch) {
  auto c = static_cast<std::uint8_t>(ch);
  if (c >= 0x80) return true;  // UTF-8 letters of internationalised addresses (RFC 6532)
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(ch) != std::string_view::npos;
}

// Dots may only stand between atoms: "a.b" passes, while ".a", "a." and "a..b" fail.
bool is_dot_atom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      // Reading i + 1 stays in range because the last character is known not to be a dot.
      if (text[i + 1] == '.') return false;
      continue;
    }
    if (!is_atext(text[i])) return false;
  }
  return true;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is stored as C3 A9 and
// counts as 1. The result is only meaningful for valid UTF-8.
std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8)
    if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Accepts a local part in double quotes, where spaces, dots and '@' are allowed. The loop looks
// only between the outer quotes, so a quote found there must be escaped. The empty form "" passes.
bool is_quoted_local_part(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    auto c = static_cast<std::uint8_t>(text[i]);
    if (c == '\\') {
      // A backslash needs a character to escape before the closing quote. In the four characters
      // "a\" the backslash is at 2, and 2 + 2 reaches the size, so the final quote would be the
      // escaped one and the text is refused.
      if (i + 2 >= text.size()) return false;
      auto next = static_cast<std::uint8_t>(text[i + 1]);
      if (next < 0x20 || next == 0x7F || next >= 0x80) return false;
      // Steps over the escaped character so that an escaped quote or backslash is not judged again
      // on its own.
      ++i;
      continue;
    }
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The limit of 64 counts characters, not bytes, so 64 two-byte letters still fit. UTF-8 is checked
// before counting because char_count relies on it.
bool valid_local_part(std::string_view text) {
  if (text.empty() || !platform::encoding::is_valid_utf8(text) || char_count(text) > 64) return false;
  return is_dot_atom(text) || is_quoted_local_part(text);
}

// Checks an ASCII host name label by label: 1 to 63 letters, digits or hyphens, with no hyphen at
// either end, and at most 254 bytes overall. A single label such as "localhost" is enough. A
// trailing dot leaves an empty last label and is refused.
bool valid_host_name(std::string_view name) {
  if (name.empty() || name.size() >= 255) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Takes three forms: an address literal in brackets, an ASCII host name, or an internationalised
// name that is judged by its ASCII conversion.
bool valid_domain(std::string_view domain) {
  if (domain.empty() || domain.size() >= 255) return false;
  // inet_pton and idn2 read C strings: a NUL would hide what follows it from the check.
  if (domain.find('\0') != std::string_view::npos) return false;
  if (domain.front() == '[') {
    // A lone "[" fails here too, since its last character is not "]". The size is therefore at
    // least 2 and the subtraction below can't wrap.
    if (domain.back() != ']') return false;
    std::string inner(domain.substr(1, domain.size() - 2));
    std::array<unsigned char, 16> address{};
    // The prefix is matched with exactly this case, and + 5 skips its five characters so inet_pton
    // sees only the address. Without the prefix the text must be an IPv4 address, so "[::1]" fails
    // and "[IPv6:::1]" passes.
    if (inner.starts_with("IPv6:")) return inet_pton(AF_INET6, inner.c_str() + 5, address.data()) == 1;
    return inet_pton(AF_INET, inner.c_str(), address.data()) == 1;
  }
  if (!platform::encoding::is_valid_utf8(domain)) return false;
  bool ascii = true;
  for (char c : domain)
    if (static_cast<std::uint8_t>(c) >= 0x80) ascii = false;
  // ASCII names skip the conversion. For the others, the label and length limits apply to the
  // converted name, which can be longer than what was typed.
  if (ascii) return valid_host_name(domain);
  char* converted = nullptr;
  std::string text(domain);
  int rc = idn2_to_ascii_8z(text.c_str(), &converted, IDN2_NONTRANSITIONAL);
  bool ok = rc == IDN2_OK && converted != nullptr && valid_host_name(converted);
  // The converted name belongs to this function and must be released with the library's own free,
  // after the check above has read it.
  idn2_free(converted);
  return ok;
}

std::string mailbox_text(const Mailbox& mailbox) {
  if (!mailbox.name || mailbox.name->empty()) return mailbox.email;
  return wire::display_name(*mailbox.name) + " <" + mailbox.email + ">";
}

// The value as the program set it: the display name unencoded.
std::string mailbox_raw(const Mailbox& mailbox) {
  if (!mailbox.name || mailbox.name->empty()) return mailbox.email;
  return *mailbox.name + " <" + mailbox.email + ">";
}

// A value the header writer refuses is left unwritten (empty); refused_field finds it before the
// message leaves the builder.
HeaderField field(std::string name, std::string raw, std::string_view encoded_value) {
  // The encoded line is made before the next statement moves the name away, because it needs the
  // name as well.
  std::string encoded = wire::header_line(name, encoded_value).value_or("");
  return HeaderField{std::move(name), std::move(raw), std::move(encoded)};
}

// The result points into the given vector, so it is only good until that vector is changed or
// moved.
const HeaderField* refused_field(const std::vector<HeaderField>& headers) {
  for (const auto& h : headers)
    if (h.encoded.empty()) return &h;
  return nullptr;
}

// Searches the whole tree, depth first. A multipart node has no header fields of its own here, so
// what counts is found in the single parts below it.
const HeaderField* refused_field(const MimePart& part) {
  if (auto* h = refused_field(part.headers)) return h;
  for (const auto& p : part.parts)
    if (auto* h = refused_field(p)) return h;
  return nullptr;
}

// Builds the raw and encoded lists side by side so they hold the same mailboxes in the same order.
// The two differ only in how display names are written.
HeaderField mailbox_list_field(std::string name, const std::vector<Mailbox>& mailboxes) {
  std::string raw, encoded;
  for (const auto& m : mailboxes) {
    if (!raw.empty()) {
      raw += ", ";
      encoded += ", ";
    }
    raw += mailbox_raw(m);
    encoded += mailbox_text(m);
  }
  return field(std::move(name), std::move(raw), encoded);
}

// Leaves kind empty, which is what makes is_multipart() false. The body must already be
// transfer-encoded.
MimePart single_part(std::vector<HeaderField> headers, std::string body) {
  MimePart part;
  part.headers = std::move(headers);
  part.body = std::move(body);
  return part;
}

// The encoding is chosen from the text as given, but what gets encoded is the text after line
// break normalisation. The chosen encoding is also what the Content-Transfer-Encoding field
// announces, so the switch and that field must stay in step.
MimePart text_part(std::string_view content_type, std::string_view text) {
  auto encoding = wire::choose_text_encoding(text);
  std::string normalized = wire::normalize_crlf(text);
  std::string body;
  switch (encoding) {
    case wire::TransferEncoding::SevenBit: body = std::move(normalized); break;
    case wire::TransferEncoding::QuotedPrintable: body = wire::quoted_printable(normalized); break;
    case wire::TransferEncoding::Base64: body = wire::base64_lines(normalized); break;
  }
  std::string type(content_type);
  std::string cte(wire::to_text(encoding));
  return single_part({field("Content-Type", type, type), field("Content-Transfer-Encoding", cte, cte)},
                     std::move(body));
}

// Attachment bytes are not normalised as text is, because the receiver must get the file
// unchanged. A file that can't be read fails the whole build rather than being left out.
core::Result<MimePart> attachment_part(const core::OutgoingAttachment& attachment) {
  // A type that is not well formed is replaced by the generic binary type instead of failing the
  // message.
  std::string type = wire::is_media_type(attachment.mime_type) ? attachment.mime_type : "application/octet-stream";
  auto bytes = core::read_attachment(attachment);
  if (!bytes) return core::fail(std::move(bytes.error()));
  auto encoding = wire::choose_attachment_encoding(*bytes);
  std::string body;
  switch (encoding) {
    case wire::TransferEncoding::SevenBit: body = std::move(*bytes); break;
    // Only chosen for bytes whose line breaks are all CRLF already.
    case wire::TransferEncoding::QuotedPrintable: body = wire::quoted_printable(*bytes); break;
    case wire::TransferEncoding::Base64: body = wire::base64_lines(*bytes); break;
  }
  std::string cte(wire::to_text(encoding));
  std::string disposition_raw = "attachment; filename=\"" + attachment.name + "\"";
  return single_part({field("Content-Disposition", disposition_raw, wire::attachment_disposition(attachment.name)),
                      field("Content-Type", type, type), field("Content-Transfer-Encoding", cte, cte)},
                     std::move(body));
}

// No header fields are stored for a multipart. write_part produces its Content-Type from kind and
// boundary.
MimePart multipart(std::string kind, std::string boundary, std::vector<MimePart> parts) {
  MimePart part;
  part.kind = std::move(kind);
  part.boundary = std::move(boundary);
  part.parts = std::move(parts);
  return part;
}

// Writes a part's own header fields, a blank line, then its content. For the outermost part the
// fields continue the message's header block, so the blank line written here is also the one that
// ends the message headers.
void write_part(std::string& out, const MimePart& part) {
  if (!part.is_multipart()) {
    for (const auto& h : part.headers) out += h.encoded;
    out += "\r\n";
    out += part.body;
    // This CRLF ends the body so that a following boundary line starts at the beginning of a line.
    out += "\r\n";
    return;
  }
  // Kind and boundary are the builder's own letters and digits.
  out +=
      wire::header_line("Content-Type", "multipart/" + part.kind + "; boundary=\"" + part.boundary + "\"").value_or("");
  out += "\r\n";
  for (const auto& p : part.parts) {
    // With boundary "B", each child is preceded by "--B", and the list ends with "--B--". A nested
    // multipart writes its own closing line before the outer boundary appears again.
    out += "--" + part.boundary + "\r\n";
    write_part(out, p);
  }
  out += "--" + part.boundary + "--\r\n";
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// The address as the composer's field shows it: "name <address>", the name quoted when it holds
// a character that separates or delimits addresses, or the bare address. Characters that would
// end the header field early become spaces.
std::string typed_text(const EmailAddress& address) {
  std::string text;
  if (address.name && !address.name->empty()) {
    const std::string& name = *address.name;
    // A name such as Smith, Ann holds a comma and comes out as "Smith, Ann" in quotes before the
    // address. Unquoted, it would read as two recipients when the draft is opened again.
    if (name.find_first_of(",;<>\"\\()[]:@") == std::string::npos) {
      text = name;
    } else {
      text = "\"";
      for (char c : name) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
      }
      text += '"';
    }
    text += " <" + address.email + ">";
  } else {
    text = address.email;
  }
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return text;
}

// The addresses of one field. Sending needs every one usable, and never the address a draft keeps
// typed text at. A draft keeps what the checks refuse as it was typed (outside the envelope), so a
// half-written message is saved rather than lost: given the field's whole text (`typed`), the field
// becomes that text alone, so it comes back separators and all; without it, each refused address
// stands as its own text.
std::vector<Mailbox> collect(const std::vector<EmailAddress>& list, std::vector<Mailbox>& into,
                             core::Result<void>& status, bool keep_as_typed, const std::string* typed) {
  std::vector<Mailbox> out;
  bool refused = false;
  for (const auto& address : list) {
    // The status is shared by the calls for To, Cc and Bcc, so once one address has failed the
    // later fields are not examined and the first error is the one reported.
    if (!status) break;
    // The as-typed address itself passes these checks, as "invalid" is a well-formed one-label
    // domain. Sending therefore has to refuse it by comparison.
    auto m = mailbox_from_address(address);
    if (m && !keep_as_typed && iequals_ascii(m->email, as_typed_address))
      m = core::fail(AppError::message("Invalid address " + address.email + ": Invalid email domain"));
    if (!m && keep_as_typed) {
      refused = true;
      out.push_back(Mailbox{typed_text(address), std::string(as_typed_address)});
      continue;
    }
    if (!m) {
      status = core::fail(std::move(m.error()));
      break;
    }
    // Copied into the recipients first, because the next line moves the mailbox away.
    into.push_back(*m);
    out.push_back(std::move(*m));
  }
  if (refused && typed) {
    std::string text = *typed;
    for (char& c : text)
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    out = {Mailbox{std::move(text), std::string(as_typed_address)}};
  }
  return out;
}

}  // namespace

// Returns the first match, so a repeated field shows only its first value.
std::optional<std::string> BuiltMessage::header(std::string_view name) const {
  for (const auto& h : headers_)
    if (iequals_ascii(h.name, name)) return h.raw;
  return std::nullopt;
}

std::string BuiltMessage::formatted() const {
  std::string out;
  // Only the header size is summed, with 512 bytes to spare. This is a reservation and not a
  // limit, and the string grows for larger bodies.
  std::size_t size = 0;
  for (const auto& h : headers_) size += h.encoded.size();
  out.reserve(size + 512);
  for (const auto& h : headers_) out += h.encoded;
  // No blank line is added between the message's fields and this call, since write_part continues
  // the same header block. Adding one here would push the part's Content-Type into the body.
  write_part(out, body_);
  return out;
}

BuildEnv BuildEnv::system() {
  BuildEnv env;
  env.random_alnum = [](std::size_t n) {
    // One generator per thread, seeded on that thread's first use, so concurrent builds don't
    // share generator state and need no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, alnum.size() - 1);
    std::string out(n, 'x');
    for (auto& c : out) c = alnum[pick(generator)];
    return out;
  };
  env.now = [] { return std::chrono::system_clock::now(); };
  env.host_name = []() -> std::optional<std::string> {
    std::array<char, 256> buffer{};
    // One byte less than the buffer is offered, and the buffer starts zeroed, so the name is
    // terminated even if the system cuts it short.
    if (gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
    return std::string(buffer.data());
  };
  return env;
}

// An empty name also ends as "localhost", because it is not a dot-atom. UTF-8 is tested separately
// since the dot-atom check lets every byte from 0x80 up through.
std::string message_id_domain(const std::optional<std::string>& host_name) {
  if (!host_name || host_name->size() >= 255 || !platform::encoding::is_valid_utf8(*host_name) ||
      !is_dot_atom(*host_name))
    return "localhost";
  return *host_name;
}

std::string date_text(std::chrono::system_clock::time_point when) {
  // Fixed English names keep the date independent of the program's locale. The order follows
  // tm_wday, where 0 is Sunday, and tm_mon, where 0 is January.
  static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // UTC is what makes the constant "+0000" in the format true. Fractions of a second are not
  // written.
  gmtime_r(&t, &tm);
  char buffer[64];
  // tm_year counts from 1900, so 126 is written as 2026.
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

core::Result<Mailbox> mailbox_from_address(const EmailAddress& address) {
  const std::string& email = address.email;
  auto invalid = [&](std::string_view reason) {
    return core::fail(AppError::message("Invalid address " + email + ": " + std::string(reason)));
  };
  // The last '@' divides the address, because a quoted local part may contain one: "a@b"@x.org has
  // the domain x.org.
  auto at = email.rfind('@');
  // Before any other check: the domain checks hand the text to C calls that stop at a NUL, and
  // a CR or LF would reach the header block and the SMTP envelope as a line of its own.
  if (auto bad = email.find_first_of(line_break_or_nul); bad != std::string::npos) {
    if (at == std::string::npos) return invalid("Missing domain or user");
    // The position decides which half is blamed. A line feed at 1 with the '@' at 3 is reported as
    // a bad user, and one after the '@' as a bad domain.
    return invalid(bad < at ? "Invalid email user" : "Invalid email domain");
  }
  if (address.name && address.name->find_first_of(line_break_or_nul) != std::string::npos)
    return invalid("Invalid display name");
  if (at == std::string::npos) return invalid("Missing domain or user");
  if (!valid_local_part(std::string_view(email).substr(0, at))) return invalid("Invalid email user");
  if (!valid_domain(std::string_view(email).substr(at + 1))) return invalid("Invalid email domain");
  // The address is kept as typed. The ASCII form of an international domain is used for checking
  // only and is not stored.
  return Mailbox{address.name, email};
}

core::Result<BuiltMessage> finish_build(std::expected<BuiltMessage, BuildError> built) {
  if (!built) return core::fail(AppError::message(std::move(built.error().text)));
  return std::move(*built);
}

core::Result<BuiltMessage> build_message(const core::AccountConfig& account, const core::OutgoingMessage& message,
                                         bool for_draft) {
  return build_message(account, message, for_draft, BuildEnv::system());
}

// Any failure returns before a message exists, so callers get a complete message or an error.
// Random text is drawn in a fixed order: 36 characters for the id, 40 for the alternative boundary
// if there is HTML, 40 for the mixed boundary if there are attachments. Reordering these changes
// the bytes an injected environment reproduces.
core::Result<BuiltMessage> build_message(const core::AccountConfig& account, const core::OutgoingMessage& message,
                                         bool for_draft, const BuildEnv& env) {
  EmailAddress sender_address = message.from ? *message.from : EmailAddress{account.display_name, account.email};
  // The sender is checked strictly for drafts as well. Only recipients may be kept as typed.
  auto sender = mailbox_from_address(sender_address);
  if (!sender) return core::fail(std::move(sender.error()));

  std::vector<HeaderField> headers;
  headers.push_back(mailbox_list_field("From", {*sender}));
  headers.push_back(field("Subject", message.subject, wire::unstructured(message.subject)));
  // Drafts and sent messages alike carry an id, so the copy in Sent and the delivered message
  // share it and replies thread.
  std::string id = "<" + env.random_alnum(36) + "@" + message_id_domain(env.host_name()) + ">";
  headers.push_back(field("Message-ID", id, id));
  // Written only when the message names its own sender. The account's default address gets no
  // Reply-To.
  if (message.from) headers.push_back(mailbox_list_field("Reply-To", {*sender}));

  std::vector<Mailbox> recipients;
  core::Result<void> status;
  const auto& texts = message.address_texts;
  // All three calls append to the same recipient list, so their order sets the envelope's order.
  // The typed text is null when the message carries none, and collect then keeps refused addresses
  // one by one.
  auto to = collect(message.to, recipients, status, for_draft, texts ? &texts->to : nullptr);
  auto cc = collect(message.cc, recipients, status, for_draft, texts ? &texts->cc : nullptr);
  auto bcc = collect(message.bcc, recipients, status, for_draft, texts ? &texts->bcc : nullptr);
  // One check covers the three calls above, because they share the status.
  if (!status) return core::fail(std::move(status.error()));
  if (!to.empty()) headers.push_back(mailbox_list_field("To", to));
  if (!cc.empty()) headers.push_back(mailbox_list_field("Cc", cc));
  if (!bcc.empty()) headers.push_back(mailbox_list_field("Bcc", bcc));

  if (message.in_reply_to) {
    if (has_line_break(*message.in_reply_to))
      return core::fail(
          AppError::message("The In-Reply-To value of this reply holds a line break, so it can't be used."));
    // Message ids are matched byte for byte by the peers that thread on them: never encoded,
    // only folded between ids.
    headers.push_back(field("In-Reply-To", *message.in_reply_to, *message.in_reply_to));
  }
  if (!message.references.empty()) {
    std::string joined;
    for (const auto& r : message.references) {
      if (has_line_break(r))
        return core::fail(
            AppError::message("The References value of this reply holds a line break, so it can't be used."));
      // The space between ids gives the header writer a place to fold a long list.
      if (!joined.empty()) joined += ' ';
      joined += r;
    }
    headers.push_back(field("References", joined, joined));
  }

  MimePart body = text_part("text/plain; charset=utf-8", message.text);
  // Plain text comes first because MIME orders alternatives from least to most preferred, so a
  // reader that can show HTML picks the later part. Without HTML the text part stands alone.
  if (!message.html.empty()) {
    MimePart html = text_part("text/html; charset=utf-8", message.html);
    body = multipart("alternative", env.random_alnum(40), {std::move(body), std::move(html)});
  }
  // The text, or the alternative pair, becomes the first child of the mixed part and the
  // attachments follow in their given order. With both HTML and a file the tree is
  // mixed(alternative(plain, html), file).
  if (!message.attachments.empty()) {
    std::vector<MimePart> parts;
    parts.push_back(std::move(body));
    for (const auto& attachment : message.attachments) {
      auto part = attachment_part(attachment);
      if (!part) return core::fail(std::move(part.error()));
      parts.push_back(std::move(*part));
    }
    body = multipart("mixed", env.random_alnum(40), std::move(parts));
  }

  headers.push_back(field("MIME-Version", "1.0", "1.0"));
  std::string date = date_text(env.now());
  headers.push_back(field("Date", date, date));

  // Both searches run before the headers and body are moved into the result, as they return
  // pointers into them. If both find something, the message's own headers are reported first.
  for (const HeaderField* refused : {refused_field(headers), refused_field(body)})
    if (refused)
      return core::fail(AppError::message(
          "The " + refused->name + " value of this message holds a line break or a NUL byte, so it can't be used."));

  Envelope envelope;
  envelope.from = sender->email;
  // Bcc recipients are already in this list, so removing the Bcc field further down doesn't stop
  // delivery to them.
  for (const auto& m : recipients) envelope.to.push_back(m.email);

  std::expected<BuiltMessage, BuildError> built = [&]() -> std::expected<BuiltMessage, BuildError> {
    // A draft is only appended to a folder, never handed to SMTP: users save drafts before they
    // have filled in any recipient.
    if (envelope.to.empty() && !for_draft)
      return std::unexpected(BuildError{"missing destination address, invalid envelope"});
    // A sent message must not show its hidden recipients to the others. A draft keeps the field so
    // that they are still there when it is opened again.
    if (!for_draft) std::erase_if(headers, [](const HeaderField& h) { return h.name == "Bcc"; });
    return BuiltMessage(std::move(headers), std::move(body), std::move(envelope));
  }();
  return finish_build(std::move(built));
}

}  // namespace outgoing
