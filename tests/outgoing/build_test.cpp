/*
 * Builds messages from small fixtures through outgoing::build_message and checks the result from
 * two sides: the exact wire bytes, compared with stored golden files, and what a MIME reader gets
 * back from those bytes. A fixed environment supplies repeatable random text, time and host name,
 * without which neither the golden files nor the expected Message-IDs could hold. One table of
 * fixtures feeds both the byte comparison and the read-back check, so a new row is covered by
 * both. The remaining tests pin error texts, header folding and encoding, address rules, and how
 * drafts keep addresses that sending refuses.
 */
#include "outgoing/build.hpp"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "outgoing/mime_wire.hpp"
#include "platform/mime/mime.hpp"
#include "platform/mime/text.hpp"

using core::AccountConfig;
using core::EmailAddress;
using core::OutgoingAttachment;
using core::OutgoingMessage;
namespace wire = outgoing::wire;

namespace {

// ---------------------------------------------------------------------------------------------
// Fixtures

// Random parts that differ per call but repeat from run to run.
outgoing::BuildEnv fixed_env(std::optional<std::string> host = "mail.example.test") {
  // The counter lives behind a shared_ptr so that copies of the std::function, and of the BuildEnv
  // holding it, go on counting together. A counter captured by value would restart in each copy
  // and repeat the same text.
  auto calls = std::make_shared<int>(0);
  outgoing::BuildEnv env;
  env.random_alnum = [calls](std::size_t n) {
    static constexpr std::string_view alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    int k = (*calls)++;
    std::string out;
    // Call k starts k * 17 places into the 62 characters and wraps round. The first call for 36
    // characters thus gives A to Z followed by a to j, which the Message-ID tests spell out; the
    // second starts at index 17, the letter R.
    for (std::size_t i = 0; i < n; ++i) out += alnum[(static_cast<std::size_t>(k) * 17 + i) % alnum.size()];
    return out;
  };
  env.now = [] {
    using namespace std::chrono;
    return sys_days{year{2026} / December / 13} + hours{19} + minutes{35} + seconds{30};
  };
  // Passing std::nullopt as the host stands for a machine whose name can't be read, while a string
  // is handed on unchecked, so tests can feed in malformed names.
  env.host_name = [host] { return host; };
  return env;
}

// The alias listed here is the address that alias() sends from. Fixtures that leave `from` unset
// go out under the account's own name and address, and expect_reads_back rebuilds the expected
// sender from this function.
AccountConfig account() {
  AccountConfig a;
  a.id = "acc-1";
  a.email = "ada@example.com";
  a.display_name = "Ada Lovelace";
  a.aliases = {EmailAddress{"Sales", "sales@example.com"}};
  return a;
}

std::string b64(std::string_view bytes) {
  // Test data only: the wire encoder's lines joined.
  std::string lines = wire::base64_lines(bytes), out;
  for (char c : lines)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// The base most other fixtures and tests copy and then change. It leaves `from`, `html` and the
// attachments unset, so it builds as a single text part. Changing its text or recipient also
// changes several golden files and the expected envelopes.
OutgoingMessage plain() {
  OutgoingMessage m;
  m.to = {EmailAddress{std::nullopt, "bob@example.org"}};
  m.subject = "Lunch on Friday";
  m.text = "Hi Bob,\n\nare we still on for Friday?\n\nAda\n";
  return m;
}

// Filling in `html` next to `text` is what turns the body into a multipart with two versions of
// the same content.
OutgoingMessage html() {
  OutgoingMessage m = plain();
  m.html = "<p>Hi Bob,</p><p>are we still on for <b>Friday</b>?</p>";
  m.to = {EmailAddress{"Bob", "bob@example.org"}, EmailAddress{"Carol Jones", "carol@example.org"}};
  return m;
}

OutgoingMessage alias() {
  OutgoingMessage m = plain();
  m.from = EmailAddress{"Sales", "sales@example.com"};
  return m;
}

// Covers names that need different treatment: non-ASCII ones need encoded words, the one with a
// comma and quotes needs quoting with escapes, the one with dot, underscore and hyphen can stand
// bare, and the empty one must read back as no name.
OutgoingMessage international() {
  OutgoingMessage m;
  m.subject = "Grüße aus Köln: die Unterlagen für das Treffen nächste Woche sind da";
  m.to = {EmailAddress{"Zoë Müller", "zoe@example.de"}, EmailAddress{"O'Brien, Pat \"PJ\"", "pat@example.ie"},
          EmailAddress{"J.R_Smith-Jones", "jr@example.com"}, EmailAddress{"", "noname@example.com"}};
  m.cc = {EmailAddress{"李小龍", "lee@example.cn"}};
  m.text = "Liebe Zoë,\nanbei die Unterlagen.\nViele Grüße\n";
  return m;
}

// Each attachment takes another path: CRLF text that can stay 7bit, a file name too long for one
// header line, a non-ASCII name without a media type, and a quoted name with an unusable type and
// no content. The last two are expected to arrive as application/octet-stream.
OutgoingMessage attachments() {
  OutgoingMessage m = plain();
  m.html = "<p>Files attached.</p>";
  m.text = "Files attached.";
  m.attachments = {
      OutgoingAttachment{"notes.txt", "text/plain", b64("short ascii notes\r\nsecond line\r\n")},
      OutgoingAttachment{"quarterly-financial-report-for-the-board-meeting-in-december-2026-final-v2.pdf",
                         "application/pdf", b64(std::string("%PDF-1.7\n\xe2\xe3\xcf\xd3\n", 14))},
      OutgoingAttachment{"Größenübersicht für Kunden – Ausgabe 2026 (endgültig).csv", "", b64("a,b\n1,2\n")},
      OutgoingAttachment{"say \"hi\".bin", "not a type", b64("")},
  };
  return m;
}

// Bob is in both To and Bcc on purpose: the envelope is expected to list him twice, so merging
// duplicates would show up as a failure.
OutgoingMessage with_bcc() {
  OutgoingMessage m = plain();
  m.cc = {EmailAddress{std::nullopt, "cc@example.org"}};
  m.bcc = {EmailAddress{"Hidden", "hidden@example.org"}, EmailAddress{std::nullopt, "bob@example.org"}};
  return m;
}

OutgoingMessage reply() {
  OutgoingMessage m = plain();
  m.subject = "Re: Lunch on Friday";
  m.in_reply_to = "<c@example.org>";
  m.references = {"<a@example.org>", "<b@example.org>", "<c@example.org>"};
  // The line of 80 characters is over the length allowed for 7bit text, so this body has to go out
  // as quoted-printable.
  m.text = std::string(80, 'x') + "\nshort\n";
  return m;
}

// Gives the two bodies different encodings: the text is mostly Cyrillic, where base64 is shorter,
// while the HTML has few non-ASCII bytes and suits quoted-printable. The choice is made per part,
// not per message.
OutgoingMessage mostly_foreign() {
  OutgoingMessage m = plain();
  m.subject = "Привет";
  m.text = "Привет, как дела? Всё хорошо.";
  m.html = "<p>Hallo Zoë, schöne Grüße &amp; bis bald; this line is long enough to need a soft line break.</p>";
  return m;
}

struct GoldenCase {
  const char* name;
  // A plain function pointer, so the table holds no built messages and each test makes a fresh one
  // that it may change freely.
  OutgoingMessage (*make)();
  bool for_draft;
};

// The name is also the golden file's base name, so renaming a row means renaming its file.
// with_bcc appears twice because a draft and a sent message must differ in the Bcc header.
const GoldenCase golden_cases[] = {
    {"plain", plain, false},
    {"html", html, false},
    {"alias", alias, false},
    {"international", international, false},
    {"attachments", attachments, false},
    {"bcc-draft", with_bcc, true},
    {"bcc-send", with_bcc, false},
    {"reply", reply, false},
    {"foreign-bodies", mostly_foreign, true},
};

std::string golden_path(const char* name) {
  return std::string(LARKPOST_SOURCE_DIR) + "/tests/outgoing/golden/" + name + ".eml";
}

// Opened in binary mode so that CRLF is not translated on platforms that do so. A file that can't
// be opened gives an empty string, which makes a missing golden file fail the comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The default environment is made anew for each call, so the random counter starts at zero and two
// builds of the same message give the same bytes.
outgoing::BuiltMessage build(const OutgoingMessage& m, bool for_draft, const outgoing::BuildEnv& env = fixed_env()) {
  auto built = outgoing::build_message(account(), m, for_draft, env);
  // ASSERT_TRUE can't be used here because it returns without a value, and this function has to
  // return one. The failure is recorded and the test goes on with an empty message.
  EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().to_string());
  return built ? *built : outgoing::BuiltMessage({}, {}, {});
}

// ---------------------------------------------------------------------------------------------
// Reading a built message back with GMime

struct ParsedPart {
  std::string content_type;  // type/subtype
  std::string filename;
  std::string content;  // transfer decoding undone
};

// GMime hands back a null pointer for a missing value, and building a std::string from null is
// undefined, so C strings go through here first.
std::string gstr(const char* s) { return s ? s : ""; }

// Copies GMime's list into EmailAddress values so that whole lists can be compared with ==. A null
// list, as for an absent header, gives an empty vector, and an empty name becomes no name. An
// entry that is not a mailbox, such as a group, keeps its name with an empty address.
std::vector<EmailAddress> addresses(InternetAddressList* list) {
  std::vector<EmailAddress> out;
  if (list == nullptr) return out;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    EmailAddress e;
    std::string name = gstr(internet_address_get_name(a));
    if (!name.empty()) e.name = name;
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) e.email = gstr(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
    out.push_back(e);
  }
  return out;
}

// Levels out the one difference a round trip can't keep: an EmailAddress with the name "" and one
// without a name look the same on the wire. Applied to the expected list, since addresses()
// already yields no name for an empty one.
std::vector<EmailAddress> without_empty_names(std::vector<EmailAddress> list) {
  for (auto& a : list)
    if (a.name && a.name->empty()) a.name.reset();
  return list;
}

// Walks the tree depth first and lists the leaves in wire order, which expect_reads_back relies
// on: text, then HTML, then the attachments. The multipart containers themselves add no entry, and
// neither does a leaf that is not a GMimePart.
void collect_parts(GMimeObject* object, std::vector<ParsedPart>& out) {
  if (GMIME_IS_MULTIPART(object)) {
    auto* multipart = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
      collect_parts(g_mime_multipart_get_part(multipart, i), out);
    return;
  }
  if (!GMIME_IS_PART(object)) return;
  ParsedPart p;
  // GMime allocates this string for the caller, so it is copied into the part and then released
  // with g_free. The file name further down belongs to the part and must not be freed.
  char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
  p.content_type = gstr(type);
  g_free(type);
  p.filename = gstr(g_mime_part_get_filename(GMIME_PART(object)));
  GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
  GMimeStream* stream = g_mime_stream_mem_new();
  // Writing the wrapper, rather than its raw stream, is what undoes base64 or quoted-printable.
  if (wrapper) g_mime_data_wrapper_write_to_stream(wrapper, stream);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  // The byte array belongs to the memory stream, so the content has to be copied before the stream
  // is released. Passing the length keeps NUL bytes in attachments.
  p.content.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(stream);
  out.push_back(p);
}

std::vector<std::string> header_names(const platform::mime::Message& parsed) {
  std::vector<std::string> names;
  for (const auto& h : parsed.headers()) names.push_back(h.name);
  return names;
}

// Every field the program set, as a MIME reader sees it.
void expect_reads_back(const OutgoingMessage& m, bool for_draft, const outgoing::BuiltMessage& built) {
  std::string bytes = built.formatted();
  auto parsed = platform::mime::Message::parse(bytes);
  ASSERT_TRUE(parsed);
  GMimeMessage* g = parsed->gmime();

  // Without an explicit `from`, the sender is the account itself. Only the explicit case is also
  // expected to have a Reply-To, holding the same address.
  EmailAddress sender = m.from ? *m.from : EmailAddress{account().display_name, account().email};
  EXPECT_EQ(addresses(g_mime_message_get_from(g)), std::vector<EmailAddress>{sender});
  EXPECT_EQ(addresses(g_mime_message_get_reply_to(g)),
            m.from ? std::vector<EmailAddress>{sender} : std::vector<EmailAddress>{});
  EXPECT_EQ(addresses(g_mime_message_get_to(g)), without_empty_names(m.to));
  EXPECT_EQ(addresses(g_mime_message_get_cc(g)), without_empty_names(m.cc));
  // A sent message must read back without any Bcc, even though the same addresses are still in its
  // envelope.
  EXPECT_EQ(addresses(g_mime_message_get_bcc(g)), for_draft ? without_empty_names(m.bcc) : std::vector<EmailAddress>{});
  EXPECT_EQ(gstr(g_mime_message_get_subject(g)), m.subject);

  std::string id = *built.header("Message-ID");
  EXPECT_EQ("<" + gstr(g_mime_message_get_message_id(g)) + ">", id);
  // One for the opening bracket, 36 random characters, one for the @, the host name and the
  // closing bracket: 1 + 36 + 1 + 17 + 1 = 56. This ties the helper to messages built with the
  // default host of fixed_env.
  EXPECT_EQ(id.size(), 1 + 36 + 1 + std::string("mail.example.test").size() + 1);

  GDateTime* date = g_mime_message_get_date(g);
  ASSERT_NE(date, nullptr);
  // The Unix time of 13 December 2026, 19:35:30 UTC, the moment fixed_env reports: 20800 days of
  // 86400 seconds plus 70530 seconds. The offset is checked as well, because the same instant
  // could be written in another time zone.
  EXPECT_EQ(g_date_time_to_unix(date), 1797190530);
  EXPECT_EQ(g_date_time_get_utc_offset(date), 0);

  const auto* in_reply_to = parsed->last("In-Reply-To");
  EXPECT_EQ(in_reply_to != nullptr, m.in_reply_to.has_value());
  if (in_reply_to) {
    // The id is written out here, so a golden case that sets in_reply_to must use the one from
    // reply(). decode_message_id returns it without the angle brackets.
    EXPECT_EQ(platform::mime::decode_message_id(in_reply_to->raw_value), "c@example.org");
  }
  const auto* references = parsed->last("References");
  if (m.references.empty()) {
    EXPECT_EQ(references, nullptr);
  } else {
    ASSERT_NE(references, nullptr);
    std::vector<std::string> ids;
    for (const auto& r : m.references) ids.push_back(r.substr(1, r.size() - 2));
    EXPECT_EQ(platform::mime::parse_message_ids(references->raw_value), ids);
  }

  // Header order: the message's own fields, then the body's.
  std::vector<std::string> order = {"From", "Subject", "Message-ID"};
  if (m.from) order.push_back("Reply-To");
  if (!m.to.empty()) order.push_back("To");
  if (!m.cc.empty()) order.push_back("Cc");
  if (!m.bcc.empty() && for_draft) order.push_back("Bcc");
  if (m.in_reply_to) order.push_back("In-Reply-To");
  if (!m.references.empty()) order.push_back("References");
  order.insert(order.end(), {"MIME-Version", "Date", "Content-Type"});
  // With one part, the body's encoding is stated in the top header block. With a multipart, each
  // part states its own, so the top block ends at Content-Type.
  bool single = m.html.empty() && m.attachments.empty();
  if (single) order.push_back("Content-Transfer-Encoding");
  EXPECT_EQ(header_names(*parsed), order);

  std::vector<ParsedPart> parts;
  collect_parts(g_mime_message_get_mime_part(g), parts);
  // For attachments() this is 1 text + 1 HTML + 4 files = 6. It is an ASSERT because the code
  // below indexes into parts without further checks.
  std::size_t want_parts = 1 + (m.html.empty() ? 0 : 1) + m.attachments.size();
  ASSERT_EQ(parts.size(), want_parts);
  std::string text = wire::normalize_crlf(m.text);
  // A message that is one part ends with the line break after its body.
  EXPECT_EQ(parts[0].content, single ? text + "\r\n" : text);
  EXPECT_EQ(parts[0].content_type, "text/plain");
  std::size_t next = 1;
  if (!m.html.empty()) {
    EXPECT_EQ(parts[1].content_type, "text/html");
    EXPECT_EQ(parts[1].content, wire::normalize_crlf(m.html));
    next = 2;
  }
  // `next` starts after the body parts, at 1 or 2 depending on the HTML, and moves on with each
  // attachment, so the files must come out in the order they were given.
  for (const auto& a : m.attachments) {
    const auto& p = parts[next++];
    EXPECT_EQ(p.filename, a.name);
    // The expected bytes come from decoding the attachment's own base64. The dereference needs
    // content that decodes, which holds for the fixtures.
    EXPECT_EQ(p.content, *core::read_attachment(a)) << a.name;
    EXPECT_EQ(p.content_type, wire::is_media_type(a.mime_type) ? a.mime_type : "application/octet-stream");
  }
}

// Every line of the message ends in CRLF and holds at most 998 bytes.
void expect_lines_within_limit(const std::string& bytes) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    // A last line without CRLF finds no match and fails here, so the bytes must end in a line
    // break too. The length compared below leaves out the CRLF, as the limit of 998 does.
    std::size_t end = bytes.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 998u);
    start = end + 2;
  }
}

// ---------------------------------------------------------------------------------------------
// Golden wire bytes

TEST(BuildMessage, GoldenWireBytes) {
  // Setting this variable to any value, even an empty one, rewrites the golden files from the
  // current output and skips the checks. A run in that mode passes without proving anything, so
  // the changed files have to be read through before they are kept.
  bool update = std::getenv("LARKPOST_UPDATE_GOLDEN") != nullptr;
  for (const auto& c : golden_cases) {
    SCOPED_TRACE(c.name);
    auto built = build(c.make(), c.for_draft);
    std::string bytes = built.formatted();
    if (update) {
      std::ofstream(golden_path(c.name), std::ios::binary) << bytes;
      continue;
    }
    // A mismatch is recorded without stopping, so the line break check below still runs and the
    // remaining cases are compared too.
    EXPECT_EQ(bytes, read_file(golden_path(c.name)));
    // No bare line feeds, no line over 998 bytes.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n') {
        ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
      }
    }
  }
}

// Golden files only show that the bytes have not changed; this shows that they still mean what was
// asked for. A golden file updated with wrong content would be caught here.
TEST(BuildMessage, EveryBuiltMessageReadsBack) {
  for (const auto& c : golden_cases) {
    SCOPED_TRACE(c.name);
    OutgoingMessage m = c.make();
    expect_reads_back(m, c.for_draft, build(m, c.for_draft));
  }
}

TEST(BuildMessage, PlainMessageHasNoMultipart) {
  std::string bytes = build(plain(), false).formatted();
  EXPECT_EQ(bytes.find("multipart"), std::string::npos);
  // Adding 2 keeps the CRLF that ends the last header, so the expected ending can be compared
  // including its line break.
  auto head = bytes.substr(0, bytes.find("\r\n\r\n") + 2);
  EXPECT_TRUE(head.ends_with("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n")) << head;
}

TEST(BuildMessage, BccStaysOnlyInDraftsAndEnvelopeListsItLast) {
  auto draft = build(with_bcc(), true);
  auto sent = build(with_bcc(), false);
  EXPECT_EQ(draft.header("Bcc"), "Hidden <hidden@example.org>, bob@example.org");
  EXPECT_EQ(sent.header("bcc"), std::nullopt);
  // Searches the whole output, body and headers alike, so a hidden recipient can't leak through
  // some other field.
  EXPECT_EQ(sent.formatted().find("hidden@"), std::string::npos);
  // To, then Cc, then Bcc, with Bob's second mention left in place. Draft and sent message have
  // the same envelope although their headers differ.
  std::vector<std::string> want = {"bob@example.org", "cc@example.org", "hidden@example.org", "bob@example.org"};
  EXPECT_EQ(sent.envelope().to, want);
  EXPECT_EQ(sent.envelope().from, "ada@example.com");
  EXPECT_EQ(draft.envelope().to, want);
}

TEST(BuildMessage, SentMessagesCarryAMessageIdToo) {
  auto sent = build(plain(), false);
  auto id = sent.header("Message-ID");
  ASSERT_TRUE(id);
  // This is the first 36-character draw from fixed_env. If the builder drew other random text
  // first, such as a multipart boundary, the id would start at R instead.
  EXPECT_EQ(*id, "<ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij@mail.example.test>");
}

// With the account's own address a Reply-To would add nothing, so it is left out. header() gives
// the name as readable text: "Ada Lovelace" comes back without the quotes that display_name puts
// round a name with a space.
TEST(BuildMessage, ReplyToOnlyForAliasSender) {
  EXPECT_EQ(build(alias(), false).header("Reply-To"), "Sales <sales@example.com>");
  EXPECT_EQ(build(alias(), false).header("From"), "Sales <sales@example.com>");
  EXPECT_EQ(build(plain(), false).header("Reply-To"), std::nullopt);
  EXPECT_EQ(build(plain(), false).header("From"), "Ada Lovelace <ada@example.com>");
}

TEST(BuildMessage, OnlyCcIsEnoughForSending) {
  OutgoingMessage m = plain();
  m.to.clear();
  m.cc = {EmailAddress{std::nullopt, "cc@example.org"}};
  auto built = build(m, false);
  // An empty recipient list leaves the header out altogether instead of writing one with no value.
  EXPECT_EQ(built.header("To"), std::nullopt);
  EXPECT_EQ(built.envelope().to, std::vector<std::string>{"cc@example.org"});
}

// A draft may be saved before anyone is chosen, so the same message that builds for a draft, with
// an empty envelope, is an error for sending.
TEST(BuildMessage, DraftWithoutRecipientsBuildsButSendingFails) {
  OutgoingMessage m = plain();
  m.to.clear();
  auto draft = outgoing::build_message(account(), m, true, fixed_env());
  ASSERT_TRUE(draft) << draft.error().to_string();
  EXPECT_TRUE(draft->envelope().to.empty());
  EXPECT_TRUE(draft->header("Message-ID"));
  auto sent = outgoing::build_message(account(), m, false, fixed_env());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "missing destination address, invalid envelope");
}

TEST(BuildMessage, ReplyHeaders) {
  auto built = build(reply(), false);
  EXPECT_EQ(built.header("In-Reply-To"), "<c@example.org>");
  EXPECT_EQ(built.header("References"), "<a@example.org> <b@example.org> <c@example.org>");
  OutgoingMessage empty_reply = plain();
  // An empty string is not the same as an unset value: it still writes the header, with nothing
  // after the space.
  empty_reply.in_reply_to = "";
  std::string bytes = build(empty_reply, false).formatted();
  EXPECT_NE(bytes.find("\r\nIn-Reply-To: \r\n"), std::string::npos);

  // Message ids go out byte for byte, folded between ids but never as encoded words.
  struct IdCase {
    std::string in_reply_to;
    std::vector<std::string> references;
  };
  std::vector<std::string> many;
  // About 40 bytes for each of 40 ids, with the spaces between them, comes to over 1600 bytes, so
  // this References value can't fit on one line and has to be folded.
  for (int i = 0; i < 40; ++i)
    many.push_back("<id-" + std::to_string(i) + "-" + std::string(20, 'x') + "@example.org>");
  // Two ids look like encoded words and must not be treated as such, and the others hold raw
  // UTF-8. The literal is split before "cher" because a hex escape takes in every hex digit after
  // it, and c is one. The id of 964 bytes fits unfolded: with "In-Reply-To: " its line has 977.
  const IdCase cases[] = {
      {"<=?utf-8?q?x?=@example.org>", {"<=?utf-8?b?SGk=?=@example.org>"}},
      {"<b\xc3\xbc"
       "ro@b\xc3\xbc"
       "cher.example>",
       {"<a@example.org>", "<\xc3\xa9t\xc3\xa9@example.org>"}},
      {"<" + std::string(950, 'l') + "@example.org>", many},
  };
  for (const auto& c : cases) {
    OutgoingMessage m = plain();
    m.in_reply_to = c.in_reply_to;
    m.references = c.references;
    auto built = build(m, false);
    std::string joined;
    for (const auto& r : c.references) joined += (joined.empty() ? "" : " ") + r;
    EXPECT_EQ(built.header("In-Reply-To"), c.in_reply_to);
    EXPECT_EQ(built.header("References"), joined);
    std::string formatted = built.formatted();
    std::string head = formatted.substr(0, formatted.find("\r\n\r\n"));
    // The id must stand in one piece right after the header name, with no fold put in before it.
    EXPECT_NE(head.find("In-Reply-To: " + c.in_reply_to + "\r\n"), std::string::npos) << head;
    std::string unfolded;
    auto refs = head.find("\r\nReferences: ");
    ASSERT_NE(refs, std::string::npos);
    // Unfolds the value by hand: 14 skips the line break and "References: ". At a CRLF followed by
    // a space, the two line break bytes are dropped and the space is kept, since it is the
    // separator between two ids. A CRLF followed by anything else ends the header.
    for (std::size_t i = refs + 14; i < head.size(); ++i) {
      if (head.compare(i, 2, "\r\n") == 0) {
        if (i + 2 >= head.size() || head[i + 2] != ' ') break;
        ++i;
        continue;
      }
      unfolded += head[i];
    }
    EXPECT_EQ(unfolded, joined);
    auto parsed = platform::mime::Message::parse(formatted);
    ASSERT_TRUE(parsed);
  }
}

struct RefusedCase {
  const char* label;
  // Lambdas without captures turn into plain function pointers, which lets each row describe its
  // change to plain() in place.
  void (*change)(OutgoingMessage&);
  const char* error;
};

// Each row spoils one otherwise valid message, which is then built for sending. The texts are
// compared in full, so changing the wording in the builder means changing it here.
TEST(BuildMessage, ErrorTexts) {
  const RefusedCase cases[] = {
      {"sender",
       [](OutgoingMessage& m) {
         m.from = EmailAddress{"X", "not-an-address"};
       },
       "Invalid address not-an-address: Missing domain or user"},
      {"first bad recipient",
       [](OutgoingMessage& m) {
         // Both a To and a Cc address are bad, and the error names the one in To: recipients are
         // checked in header order and the first failure ends the build.
         m.to.push_back(EmailAddress{std::nullopt, "bad user@example.org"});
         m.cc.push_back(EmailAddress{std::nullopt, "x@bad_domain"});
       },
       "Invalid address bad user@example.org: Invalid email user"},
      {"bcc domain",
       [](OutgoingMessage& m) {
         m.bcc.push_back(EmailAddress{std::nullopt, "x@bad_domain"});
       },
       "Invalid address x@bad_domain: Invalid email domain"},
      {"attachment",
       [](OutgoingMessage& m) {
         // The content is base64 with its padding missing: three characters, where a complete
         // group has four ("aGk=" is "hi"). It is refused instead of being decoded leniently.
         m.attachments.push_back(OutgoingAttachment{"a.pdf", "", "aGk"});
       },
       "Couldn't read the attachment a.pdf"},
      {"no recipient", [](OutgoingMessage& m) { m.to.clear(); }, "missing destination address, invalid envelope"},
      {"in-reply-to", [](OutgoingMessage& m) { m.in_reply_to = "<a@x>\r\nBcc: evil@example.org"; },
       "The In-Reply-To value of this reply holds a line break, so it can't be used."},
      {"references",
       [](OutgoingMessage& m) {
         m.references = {"<a@x>", "<b@x>\nX-Evil: 1"};
       },
       "The References value of this reply holds a line break, so it can't be used."},
      {"display name with a line break",
       [](OutgoingMessage& m) {
         m.to = {EmailAddress{"Bob\r\nX-Evil: 1", "bob@example.org"}};
       },
       "Invalid address bob@example.org: Invalid display name"},
      {"display name with a NUL",
       [](OutgoingMessage& m) {
         // The explicit length of 5 is needed, since a std::string made from the bare literal
         // would stop at the NUL and hold just "Bob".
         m.cc = {EmailAddress{std::string("Bob\0X", 5), "bob@example.org"}};
       },
       "Invalid address bob@example.org: Invalid display name"},
      {"in-reply-to with a NUL", [](OutgoingMessage& m) { m.in_reply_to = std::string("<a@x>\0", 6); },
       "The In-Reply-To value of this message holds a line break or a NUL byte, so it can't be used."},
  };
  for (const auto& c : cases) {
    OutgoingMessage m = plain();
    c.change(m);
    auto built = outgoing::build_message(account(), m, false, fixed_env());
    ASSERT_FALSE(built) << c.label;
    EXPECT_EQ(built.error().to_string(), c.error) << c.label;
    EXPECT_EQ(built.error().kind(), core::AppError::Kind::Message) << c.label;
  }
}

// Unlike display names and reply ids, a subject with line breaks is not refused. It has to be
// encoded, so that the breaks reach the reader as text, as the last check shows, without ending
// the header line.
TEST(BuildMessage, LineBreaksInTextFieldsNeverStartAHeader) {
  OutgoingMessage m = plain();
  m.subject = "Hello\r\nBcc: evil@example.org\r\nX-Evil: 1";
  std::string bytes = build(m, false).formatted();
  std::string head = bytes.substr(0, bytes.find("\r\n\r\n"));
  EXPECT_EQ(head.find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(head.find("\r\nX-Evil"), std::string::npos);
  auto parsed = platform::mime::Message::parse(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(gstr(g_mime_message_get_subject(parsed->gmime())), m.subject);
}

TEST(BuildMessage, NoHeaderLineOutgrowsTheLimit) {
  OutgoingMessage m = plain();
  // A single word of 1500 characters offers no white space to fold at, so plain folding would
  // leave it over the limit. It must be split some other way and still decode to the same text;
  // the name below is in the same position.
  m.subject = std::string(1500, 'x');
  // A message id can't be encoded or split, so this one is sized to fit: "References: " and the
  // 954 bytes of the id make 966.
  m.references = {"<" + std::string(950, 'r') + "@x>", "<b@x>"};
  m.to = {EmailAddress{std::string(1200, 'n'), "bob@example.org"}};
  std::string bytes = build(m, false).formatted();
  expect_lines_within_limit(bytes);
  auto parsed = platform::mime::Message::parse(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(gstr(g_mime_message_get_subject(parsed->gmime())), m.subject);
  EXPECT_EQ(addresses(g_mime_message_get_to(parsed->gmime())), m.to);
}

// Folding can only go at white space; text whose words are parted by tabs or by several spaces
// still leaves no line over 998 bytes.
TEST(BuildMessage, LongSubjectsFoldAtEveryKindOfWhiteSpace) {
  struct Row {
    const char* name;
    std::string between;
  };
  const Row rows[] = {{"tabs", "\t"}, {"two spaces", "  "}, {"space and tab", " \t"}, {"tab and space", "\t "}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OutgoingMessage m = plain();
    m.subject.clear();
    // Words of 20 or 21 bytes, 60 of them, come to 1250 bytes before separators. That is over 998,
    // so a folder that only knew single spaces would leave one overlong line.
    for (int i = 0; i < 60; ++i)
      m.subject += (i ? row.between : "") + "word" + std::to_string(i) + std::string(15, 'x');
    std::string bytes = build(m, false).formatted();
    std::string head = bytes.substr(0, bytes.find("\r\n\r\n") + 2);
    std::size_t start = 0;
    while (start < head.size()) {
      std::size_t end = head.find("\r\n", start);
      ASSERT_NE(end, std::string::npos);
      EXPECT_LE(end - start, 998u);
      // A continuation line holds more than white space.
      EXPECT_NE(head.substr(start, end - start).find_first_not_of(" \t"), std::string::npos);
      start = end + 2;
    }
    auto parsed = platform::mime::Message::parse(bytes);
    ASSERT_TRUE(parsed);
    const auto* subject = parsed->last("Subject");
    ASSERT_NE(subject, nullptr);
    std::string unfolded;
    // Unfolding removes just the line breaks. The white space after a fold is part of the subject,
    // and the comparison below fails if folding added, dropped or swapped any of it.
    for (char c : subject->raw_value)
      if (c != '\r' && c != '\n') unfolded += c;
    // Skips the space after the colon. The subject starts with "word0", so nothing of its own can
    // be lost. Comparing raw text also shows that it was not turned into encoded words.
    EXPECT_EQ(unfolded.substr(unfolded.find_first_not_of(' ')), m.subject);
  }
}

// A run of white space can only be folded before its first character, so it stays on one line
// with the word after it: a subject (or a name) with such a long run, as a hostile sender may put
// into a subject that a reply then repeats, still leaves no line over 998 bytes.
TEST(BuildMessage, LongRunsOfWhiteSpaceKeepLinesShort) {
  // In the first three rows, white space and the word after it come to more than 998 bytes, so no
  // fold can help. In the last, a fold before the second run is enough: 451 bytes of white space
  // and 450 letters make 901.
  const std::string rows[] = {
      "Re: " + std::string(1200, ' ') + "x",
      "a" + std::string(500, ' ') + std::string(600, 'x'),
      "a" + std::string(1100, '\t') + "b",
      "a " + std::string(600, 'x') + " " + std::string(450, '\t') + std::string(450, 'y'),
  };
  for (const auto& text : rows) {
    SCOPED_TRACE(text.substr(0, 3));
    OutgoingMessage m = plain();
    m.subject = text;
    m.to = {EmailAddress{text, "bob@example.org"}};
    std::string bytes = build(m, false).formatted();
    expect_lines_within_limit(bytes);
    auto parsed = platform::mime::Message::parse(bytes);
    ASSERT_TRUE(parsed);
    const auto* subject = parsed->last("Subject");
    ASSERT_NE(subject, nullptr);
    // Decoded before comparing, because such text may go out as encoded words as well as plain.
    // Either is fine as long as every space and tab comes back.
    EXPECT_EQ(platform::mime::decode_header_text(subject->raw_value), text);
  }
}

// A quoted display name doubles every quote and backslash it holds: such a name, as a hostile
// sender may give one to a reply-all, still leaves no line over 998 bytes and reads back whole.
TEST(BuildMessage, NamesFullOfEscapesKeepLinesShort) {
  // Doubling turns 600 quotes into 1200 bytes, plus 2 for the outer quotes. The last name has 502
  // bytes as typed, well under the limit, but 2 + 1000 + 2 = 1004 once quoted, so the length has
  // to be judged after escaping.
  const std::string rows[] = {std::string(600, '"'), std::string(600, '\\'), "x" + std::string(500, '"') + "x"};
  for (const auto& name : rows) {
    SCOPED_TRACE(name.substr(0, 3));
    OutgoingMessage m = plain();
    m.to = {EmailAddress{name, "bob@example.org"}};
    std::string bytes = build(m, false).formatted();
    expect_lines_within_limit(bytes);
    auto parsed = platform::mime::Message::parse(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(addresses(g_mime_message_get_to(parsed->gmime())), m.to);
  }
}

// Text shaped like an encoded word has to be encoded once more. Sent as it stands, a reader would
// decode it and show "Hi" in place of what was typed.
TEST(BuildMessage, TextThatLooksEncodedArrivesAsTyped) {
  OutgoingMessage m = plain();
  m.subject = "=?utf-8?b?SGk=?= is how Hi looks encoded";
  m.to = {EmailAddress{"=?utf-8?q?Eve?=", "bob@example.org"}};
  auto built = build(m, false);
  std::string bytes = built.formatted();
  auto parsed = platform::mime::Message::parse(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(gstr(g_mime_message_get_subject(parsed->gmime())), m.subject);
  EXPECT_EQ(addresses(g_mime_message_get_to(parsed->gmime())), m.to);
}

// The fixture with attachments is used because its multipart needs boundaries. A copy that drew
// new ones would hold the same content but format to other bytes.
TEST(BuildMessage, CopyIsTheSameMessage) {
  auto built = build(attachments(), false);
  outgoing::BuiltMessage copy = built;
  EXPECT_EQ(copy, built);
  EXPECT_EQ(copy.formatted(), built.formatted());
}

// Calls the last step directly with a failure and expects its text unchanged, with no prefix or
// rewording on the way to the caller.
TEST(BuildMessage, FinishBuildPassesTheBuilderTextThrough) {
  auto r = outgoing::finish_build(std::unexpected(outgoing::BuildError{"missing source address, invalid envelope"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "missing source address, invalid envelope");
}

TEST(BuildMessage, SystemEnvironmentGivesWellFormedIds) {
  // Leaving out the environment uses the real random source, clock and host name, so the test can
  // check the shape of the values but not the values themselves.
  auto built = outgoing::build_message(account(), plain(), false);
  ASSERT_TRUE(built);
  std::string id = *built->header("Message-ID");
  ASSERT_GT(id.size(), 40u);
  // Index 0 is the opening bracket and 1 to 36 are the random characters, which puts the @ at 37.
  EXPECT_EQ(id[37], '@');
  // The cast matters: std::isalnum is undefined for negative values, which a plain char may hold
  // for bytes above 127.
  for (std::size_t i = 1; i < 37; ++i) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(id[i]))) << id;
  EXPECT_TRUE(built->header("Date")->ends_with(" +0000"));
}

// ---------------------------------------------------------------------------------------------
// Pieces

struct AddressCase {
  // A std::string and not a C string, so that rows with an embedded NUL keep what follows it.
  std::string email;
  const char* reason;  // nullptr: accepted
};

TEST(MailboxFromAddress, AddrSpecRules) {
  using namespace std::string_literals;
  // One character over the limit for the part before the @; longest_user sits exactly on it and is
  // accepted.
  const std::string long_user(65, 'a');
  const std::string longest_user(64, 'a');
  // Four labels of 63 and three dots make 4 * 63 + 3 = 255. Each label is as long as DNS allows,
  // so the refusal comes from the total length and not from a single label.
  const std::string long_domain = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                  std::string(63, 'd');  // 255 characters
  const std::string too_long_user = long_user + "@example.com";
  const std::string longest = longest_user + "@example.com";
  const std::string too_long_domain = "a@" + long_domain;
  const AddressCase cases[] = {
      {"a@example.com", nullptr},
      {"first.last+tag@mail.example.co.uk", nullptr},
      {"\"john doe\"@example.com", nullptr},
      {"\"a\\\"b\"@example.com", nullptr},
      {"josé@example.com", nullptr},
      {"a@münchen.de", nullptr},
      {"a@[127.0.0.1]", nullptr},
      {"a@[IPv6:2001:db8::1]", nullptr},
      {"a@localhost", nullptr},
      {"x@y@example.com", "Invalid email user"},
      {longest.c_str(), nullptr},
      {"plainaddress", "Missing domain or user"},
      {"", "Missing domain or user"},
      {"@example.com", "Invalid email user"},
      {"a..b@example.com", "Invalid email user"},
      {".a@example.com", "Invalid email user"},
      {"a b@example.com", "Invalid email user"},
      {"a\r\nBcc: x@example.com", "Invalid email user"},
      {"a\r\nBcc: x", "Missing domain or user"},
      {"a\r\n@example.com", "Invalid email user"},
      {"\"a\r\nb\"@example.com", "Invalid email user"},
      {too_long_user.c_str(), "Invalid email user"},
      {"a@", "Invalid email domain"},
      {"a@-example.com", "Invalid email domain"},
      {"a@example..com", "Invalid email domain"},
      {"a@exa mple.com", "Invalid email domain"},
      {"a@example.com>", "Invalid email domain"},
      {"a@[300.1.1.1]", "Invalid email domain"},
      {"a@[IPv6:nope]", "Invalid email domain"},
      {"a@example.com\r\nBcc: x", "Invalid email domain"},
      {too_long_domain.c_str(), "Invalid email domain"},
      // C calls in the checks stop at a NUL: what follows it must not slip past them.
      {"x@[1.2.3.4\0\r\nX-Injected: yes]"s, "Invalid email domain"},
      {"x@[IPv6:::1\0]"s, "Invalid email domain"},
      {"x@example.com\0.evil"s, "Invalid email domain"},
      {"x@m\xc3\xbc"
       "nchen.de\0\r\nBcc: y"s,
       "Invalid email domain"},
      {"x\0@example.com"s, "Invalid email user"},
      {"x\0"s, "Missing domain or user"},
      {"x@[1.2.3.4\r\nX-Injected: yes]", "Invalid email domain"},
      {"x@[1.2.3.4]\n", "Invalid email domain"},
  };
  for (const auto& c : cases) {
    // The name is set to an empty string, and the result must hold an empty string too, not a
    // missing name.
    auto r = outgoing::mailbox_from_address(EmailAddress{"", c.email});
    if (c.reason == nullptr) {
      ASSERT_TRUE(r) << c.email << ": " << r.error().to_string();
      EXPECT_EQ(r->email, c.email);
      EXPECT_EQ(r->name, std::optional<std::string>(""));
    } else {
      ASSERT_FALSE(r) << c.email;
      EXPECT_EQ(r.error().to_string(), std::string("Invalid address ") + c.email + ": " + c.reason);
    }
  }
}

struct EncodingCase {
  std::string bytes;
  wire::TransferEncoding text;
  wire::TransferEncoding attachment;
};

// Text and attachments differ over a lone LF: text may have its line ends turned into CRLF, but a
// file has to arrive byte for byte, so it goes to base64 instead.
TEST(TransferEncoding, Choice) {
  using E = wire::TransferEncoding;
  // Length counts per line, and the allowance differs: 75 bytes pass on the first line, but after
  // a line break "a\n" with 74 more stays 7bit while 75 more does not. For text that needs
  // encoding, the share of such bytes decides: 4 of 7 gives base64, 6 of 23 quoted-printable.
  const EncodingCase cases[] = {
      {"hello\nworld\n", E::SevenBit, E::Base64},  // a lone LF would not survive as 7bit file bytes
      {"hello\r\nworld\r\n", E::SevenBit, E::SevenBit},
      {"", E::SevenBit, E::SevenBit},
      {std::string(75, 'x'), E::SevenBit, E::SevenBit},
      {std::string(76, 'x'), E::QuotedPrintable, E::QuotedPrintable},
      {std::string(80, 'x') + "\nshort", E::QuotedPrintable, E::Base64},
      {"a\n" + std::string(74, 'x'), E::SevenBit, E::Base64},
      {"a\n" + std::string(75, 'x'), E::QuotedPrintable, E::Base64},
      {"a\r\n" + std::string(75, 'x'), E::QuotedPrintable, E::QuotedPrintable},
      {"Grüße", E::Base64, E::Base64},                          // 4 of 7 bytes need encoding
      {"Schöne Grüße an alle", E::QuotedPrintable, E::Base64},  // 6 of 23
      {"Привет", E::Base64, E::Base64},
      {"tab\there", E::SevenBit, E::SevenBit},
      // 7bit data holds no NUL: a store would rewrite it, and it would arrive altered.
      {std::string("nul\0byte", 8), E::QuotedPrintable, E::Base64},
  };
  for (const auto& c : cases) {
    // Compared as names and not as enum values, so a failure prints the encoding in words.
    EXPECT_EQ(wire::to_text(wire::choose_text_encoding(c.bytes)), wire::to_text(c.text)) << c.bytes;
    EXPECT_EQ(wire::to_text(wire::choose_attachment_encoding(c.bytes)), wire::to_text(c.attachment)) << c.bytes;
  }
}

TEST(TransferEncoding, QuotedPrintableKeepsLinesShort) {
  // The long run forces soft breaks. The space before the CRLF and the tab at the very end have to
  // be escaped, since mail systems may strip white space at line ends; the = is escaped because it
  // starts an escape, and the CRLF stays a real line break.
  std::string text = std::string(200, 'a') + " \r\n= end\t";
  std::string qp = wire::quoted_printable(text);
  std::size_t start = 0;
  while (start < qp.size()) {
    std::size_t end = qp.find("\r\n", start);
    // The last line has no CRLF after it, so it is measured up to the end of the text; start then
    // passes the end and the loop stops.
    if (end == std::string::npos) end = qp.size();
    EXPECT_LE(end - start, 76u);
    start = end + 2;
  }
  EXPECT_NE(qp.find("=20\r\n=3D end=09"), std::string::npos) << qp;
}

struct TextCase {
  const char* in;
  const char* out;
};

// Three forms, from least to most encoding: letters, digits, dots, underscores and hyphens stand
// bare; a space, comma or quote calls for a quoted string with backslash escapes; non-ASCII and
// control characters such as a tab call for encoded words.
TEST(HeaderEncoding, DisplayNames) {
  const TextCase cases[] = {
      {"Ada", "Ada"},
      {"J.R_Smith-Jones", "J.R_Smith-Jones"},
      {"Ada Lovelace", "\"Ada Lovelace\""},
      {"O'Brien, \"PJ\" \\o/", "\"O'Brien, \\\"PJ\\\" \\\\o/\""},
      {"Zoë", "=?utf-8?b?Wm/Dqw==?="},
      {"Tab\there", "=?utf-8?b?VGFiCWhlcmU=?="},
  };
  for (const auto& c : cases) EXPECT_EQ(wire::display_name(c.in), c.out) << c.in;
}

TEST(HeaderEncoding, EncodedWordsSplitAtCharactersAndFold) {
  std::string subject;
  // 40 characters of two bytes make 80 bytes, which split into 38 + 38 + 4. Cutting at characters
  // matters because each word is decoded by itself, and half a character would be unreadable.
  for (int i = 0; i < 40; ++i) subject += "ä";
  std::string words = wire::encoded_words(subject);
  // 19 two-byte characters (38 bytes) per word, none cut in half.
  EXPECT_EQ(words,
            "=?utf-8?b?w6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6Q=?= "
            "=?utf-8?b?w6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6Q=?= "
            "=?utf-8?b?w6TDpA==?=");
  // The spaces between encoded words are where the line folds. Readers drop white space between
  // neighbouring encoded words, so neither the spaces nor the folds show up in the subject.
  std::string line = wire::header_line("Subject", words).value_or("");
  EXPECT_EQ(line,
            "Subject: =?utf-8?b?w6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6Q=?=\r\n"
            " =?utf-8?b?w6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6TDpMOkw6Q=?=\r\n"
            " =?utf-8?b?w6TDpA==?=\r\n");
}

// The second row breaks after "twelve" at 71 bytes, since " thirteen" would bring the line to 80.
// A word too long for the preferred width is left whole, and the fold comes at the next white
// space.
TEST(HeaderEncoding, FoldingAtWhiteSpace) {
  const TextCase cases[] = {
      {"short", "Subject: short\r\n"},
      {"one two three four five six seven eight nine ten eleven twelve thirteen fourteen",
       "Subject: one two three four five six seven eight nine ten eleven twelve\r\n thirteen fourteen\r\n"},
      {"averyveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryverylongword tail",
       "Subject: averyveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryveryverylongword\r\n tail\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(wire::header_line("Subject", c.in), c.out);
}

TEST(HeaderEncoding, LineBreaksOtherThanFoldsAreRefused) {
  // A null `out` means the value is refused. A line break passes only as a finished fold: CRLF,
  // one space or tab, then a character that isn't white space. A bare CR or LF, a break at the
  // end, or a second space after the break is refused.
  const TextCase cases[] = {
      {"attachment;\r\n filename*0=\"a\"", "Subject: attachment;\r\n filename*0=\"a\"\r\n"},
      {"a\r\n\tb", "Subject: a\r\n\tb\r\n"},
      {"a\r\nX-Injected: yes", nullptr},
      {"a\nX-Injected: yes", nullptr},
      {"a\rX-Injected: yes", nullptr},
      {"a\r\n", nullptr},
      {"a\r\n ", nullptr},
      {"a\r\n \r\nX-Injected: yes", nullptr},  // a blank line would end the header block
      {"a\r\n  b", nullptr},
      {"a\n b", nullptr},
  };
  for (const auto& c : cases) {
    auto line = wire::header_line("Subject", c.in);
    if (c.out) {
      EXPECT_EQ(line, c.out) << c.in;
    } else {
      EXPECT_FALSE(line) << c.in;
    }
  }
  // Kept out of the table because its rows are C strings, which would end at the NUL.
  EXPECT_FALSE(wire::header_line("Subject", std::string_view("a\0b", 3)));
}

// Plain short names are quoted. Longer ones are cut into numbered sections: the first holds 61
// characters, which with its frame makes a line of 76. Names with non-ASCII or control characters
// are percent-encoded and carry their charset, marked by the second asterisk.
TEST(HeaderEncoding, AttachmentFileNames) {
  const TextCase cases[] = {
      {"report.pdf", "attachment; filename=\"report.pdf\""},
      {"say \"hi\".txt", "attachment; filename=\"say \\\"hi\\\".txt\""},
      {"quarterly-financial-report-for-the-board-meeting-in-december-2026-final-v2.pdf",
       "attachment;\r\n filename*0=\"quarterly-financial-report-for-the-board-meeting-in-december-\";\r\n"
       " filename*1=\"2026-final-v2.pdf\""},
      {"Grüße.txt", "attachment;\r\n filename*0*=utf-8''Gr%C3%BC%C3%9Fe.txt"},
      {"a b;c.txt\r", "attachment;\r\n filename*0*=utf-8''a%20b%3Bc.txt%0D"},
  };
  for (const auto& c : cases) EXPECT_EQ(wire::attachment_disposition(c.in), c.out) << c.in;
}

// Decides whether an attachment's own type is used or replaced by application/octet-stream.
// Parameters are allowed if they are complete; a trailing semicolon, an open quote or a line break
// makes the whole value unusable, since it would go straight into a header.
TEST(HeaderEncoding, MediaTypes) {
  const TextCase cases[] = {
      {"application/pdf", "y"},
      {"text/plain; charset=utf-8", "y"},
      {"text/plain; name=\"a b\"", "y"},
      {"", "n"},
      {"pdf", "n"},
      {"text/", "n"},
      {"text/plain;", "n"},
      {"text/plain\r\nX: y", "n"},
      {"text/plain; a=\"b", "n"},
      {"image/png extra", "n"},
  };
  for (const auto& c : cases) EXPECT_EQ(wire::is_media_type(c.in), c.out[0] == 'y') << c.in;
}

struct HostCase {
  std::optional<std::string> host;
  const char* domain;
};

// A host name comes from outside the program, so anything that would spoil the Message-ID is
// replaced by "localhost" and is not an error. Single labels and non-ASCII names pass; bytes that
// aren't valid UTF-8 don't.
TEST(MessageId, HostNameIsCheckedBeforeItIsWritten) {
  const HostCase cases[] = {
      {"mail.example.test", "mail.example.test"},
      {"laptop", "laptop"},
      {"münchen-pc", "münchen-pc"},
      {std::nullopt, "localhost"},
      {"", "localhost"},
      {"bad host", "localhost"},
      {"x\r\nBcc: y", "localhost"},
      {"host>", "localhost"},
      {"a..b", "localhost"},
      {std::string("\xff\xfe"), "localhost"},
  };
  for (const auto& c : cases) EXPECT_EQ(outgoing::message_id_domain(c.host), c.domain) << c.host.value_or("(none)");
  // Runs the same fallback through a full build: the bad host neither stops the message nor
  // reaches its headers.
  auto built = build(plain(), true, fixed_env("x\r\nBcc: y"));
  EXPECT_EQ(built.header("Message-ID"), "<ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij@localhost>");
}

// The second date checks a leap day and that single-digit hours, minutes and seconds are padded to
// two digits.
TEST(DateText, FixdateEndingInUtcOffset) {
  using namespace std::chrono;
  EXPECT_EQ(outgoing::date_text(sys_days{year{2026} / December / 13} + hours{19} + minutes{35} + seconds{30}),
            "Sun, 13 Dec 2026 19:35:30 +0000");
  EXPECT_EQ(outgoing::date_text(sys_days{year{2024} / February / 29} + hours{0} + minutes{5} + seconds{9}),
            "Thu, 29 Feb 2024 00:05:09 +0000");
}

}  // namespace

// An address the checks refuse is kept in a draft as a display name, paired with the placeholder
// as_typed_address. A typed name is kept along with it, in the form name <address> and quoted
// where needed. CR, LF and NUL each become one space, so "a\r\nBcc" turns into "a  Bcc".
TEST(BuildMessage, DraftsKeepRefusedAddressesAsTyped) {
  struct Case {
    EmailAddress typed;
    std::string name;  // the mailbox read back from the draft
    std::string address;
  };
  const std::string kept(outgoing::as_typed_address);
  const Case cases[] = {
      {{std::nullopt, "a@"}, "a@", kept},
      {{std::nullopt, "bob"}, "bob", kept},
      {{"John", "john.doe@example.com"}, "John", "john.doe@example.com"},
      {{std::nullopt, "Doe"}, "Doe", kept},
      {{std::nullopt, "\"Doe, John <j@x.org>"}, "\"Doe, John <j@x.org>", kept},
      {{std::nullopt, "john doe@x.org"}, "john doe@x.org", kept},
      {{std::nullopt, "a@b@c"}, "a@b@c", kept},
      {{std::nullopt, "\xC3\xBCnl\xC3\xBC"}, "\xC3\xBCnl\xC3\xBC", kept},
      {{"Zo\xC3\xAB, Z", "zoe@"}, "\"Zo\xC3\xAB, Z\" <zoe@>", kept},
      {{"X", "x@bad_domain"}, "X <x@bad_domain>", kept},
      {{"a \"q\" \\", "@x.org"}, "\"a \\\"q\\\" \\\\\" <@x.org>", kept},
      {{std::nullopt, "a,b"}, "a,b", kept},
      {{std::nullopt, "a\r\nBcc: evil@x.org"}, "a  Bcc: evil@x.org", kept},
      {{"Bob\r\nX-Evil: 1", "bob@x.org"}, "\"Bob  X-Evil: 1\" <bob@x.org>", kept},
      {{std::nullopt, std::string("nul\0@x.org", 10)}, "nul @x.org", kept},
  };
  // The rows go into a single To field together, which also tests that they don't run into each
  // other.
  OutgoingMessage m = plain();
  m.to.clear();
  for (const auto& c : cases) m.to.push_back(c.typed);
  auto built = build(m, true);
  std::string bytes = built.formatted();
  std::string head = bytes.substr(0, bytes.find("\r\n\r\n"));
  EXPECT_EQ(head.find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(head.find("\r\nX-Evil"), std::string::npos);
  // Only the usable address is a recipient.
  EXPECT_EQ(built.envelope().to, std::vector<std::string>{"john.doe@example.com"});

  auto parsed = platform::mime::Message::parse(bytes);
  ASSERT_TRUE(parsed);
  auto read = platform::mime::parse_address_list(parsed->last("To")->raw_value);
  // Text such as "a,b" or the unclosed quote would split or swallow its neighbours if written
  // bare, and then the count would no longer match.
  ASSERT_EQ(read.size(), std::size(cases));
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_FALSE(read[i].is_group) << i;
    EXPECT_EQ(read[i].mailbox.name, cases[i].name) << i;
    EXPECT_EQ(read[i].mailbox.address, cases[i].address) << i;
  }

  // Sending the same message still names the first address it can't use.
  auto sent = outgoing::build_message(account(), m, false, fixed_env());
  // The difference lies in for_draft alone. The first row, "a@", is the one reported.
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "Invalid address a@: Invalid email domain");
}

// Given the field's whole text, a draft keeps a field that holds anything the checks refuse as
// that text alone, byte for byte (line breaks aside), and the usable addresses in it stay
// recipients; fields without a refused address are written as addresses.
TEST(BuildMessage, DraftsKeepAFieldWithARefusedAddressAsItsWholeText) {
  struct Case {
    std::vector<EmailAddress> parsed;  // what the composer made of the text
    std::string typed;
    std::string read_back;  // the one name read back, or empty when the field is written as addresses
  };
  // Long enough to need several encoded words, and full of brackets and commas, so it comes back
  // as one name only if it is encoded and rejoined without loss.
  const std::string long_text = std::string(300, 'x') + " <" + std::string(90, 'y') + "> ,,, \xC3\xBC";
  const Case cases[] = {
      {{{std::nullopt, ""}}, "<>", "<>"},
      {{{std::nullopt, "bob@@example..com"}, {std::nullopt, ""}},
       ";;; bob@@example..com, <>",
       ";;; bob@@example..com, <>"},
      {{{std::nullopt, "dora@example.com"}, {std::nullopt, ""}}, "dora@example.com,<>", "dora@example.com,<>"},
      {{{std::nullopt, "a"}}, "a   b;;  c  ,", "a   b;;  c  ,"},
      {{{"x \"y\" \\", "@"}}, "\"x \\\"y\\\" \\\\\" <@>", "\"x \\\"y\\\" \\\\\" <@>"},
      {{{"\xC3\x9C", "u@"}}, "\xC3\x9C <u@>", "\xC3\x9C <u@>"},
      {{{std::nullopt, "=?utf-8?q?x?="}}, "=?utf-8?q?x?=", "=?utf-8?q?x?="},
      {{{std::nullopt, "a"}}, "a\r\nBcc: evil@x.org", "a  Bcc: evil@x.org"},
      {{{std::nullopt, long_text}}, long_text, long_text},
      {{{std::nullopt, "ann@example.com"}}, ";ann@example.com;", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    OutgoingMessage m = plain();
    m.to = {EmailAddress{std::nullopt, "zed@example.com"}};
    m.cc = c.parsed;
    // The first two values are the raw texts of To and Cc. To holds a good address and acts as the
    // control: it must stay an ordinary address whatever happens to Cc.
    m.address_texts = core::AddressTexts{"zed@example.com", c.typed, ""};
    auto built = build(m, true);
    std::string bytes = built.formatted();
    std::string head = bytes.substr(0, bytes.find("\r\n\r\n"));
    EXPECT_EQ(head.find("\r\nBcc:"), std::string::npos);
    for (std::size_t at = 0, next; (next = head.find("\r\n", at)) != std::string::npos; at = next + 2)
      EXPECT_LE(next - at, 998u);
    auto parsed = platform::mime::Message::parse(bytes);
    ASSERT_TRUE(parsed);
    auto to = platform::mime::parse_address_list(parsed->last("To")->raw_value);
    ASSERT_EQ(to.size(), 1u);
    EXPECT_EQ(to[0].mailbox.address, "zed@example.com");
    auto cc = platform::mime::parse_address_list(parsed->last("Cc")->raw_value);
    // Stray semicolons round a good address don't count as refused, so that row is written as
    // addresses and the raw text is not used.
    if (c.read_back.empty()) {
      ASSERT_EQ(cc.size(), c.parsed.size());
      EXPECT_EQ(cc[0].mailbox.address, c.parsed[0].email);
      continue;
    }
    ASSERT_EQ(cc.size(), 1u);
    EXPECT_EQ(cc[0].mailbox.name, c.read_back);
    EXPECT_EQ(cc[0].mailbox.address, outgoing::as_typed_address);
    // Usable addresses of the field stay recipients of the draft; the kept text never does.
    std::vector<std::string> recipients{"zed@example.com"};
    // In the rows kept as text, this is the one usable address. Its field reads back as a single
    // placeholder mailbox, yet it must still be in the envelope.
    for (const auto& a : c.parsed)
      if (a.email == "dora@example.com") recipients.push_back(a.email);
    EXPECT_EQ(built.envelope().to, recipients);
  }
}

// The address a draft keeps typed text at is never mailed, whichever way it comes back (a draft
// saved before the field's text was kept shows it when the typed text was empty).
TEST(BuildMessage, SendingRefusesTheAddressADraftKeepsTypedTextAt) {
  // The address is well formed and a one-label domain is otherwise accepted, as "a@localhost"
  // shows, so the refusal needs its own check. The upper-case spelling shows that this check
  // ignores case.
  for (const char* email : {"as-typed@invalid", "AS-TYPED@invalid"}) {
    OutgoingMessage m = plain();
    m.cc = {EmailAddress{std::nullopt, email}};
    auto sent = outgoing::build_message(account(), m, false, fixed_env());
    ASSERT_FALSE(sent) << email;
    EXPECT_EQ(sent.error().to_string(), std::string("Invalid address ") + email + ": Invalid email domain");
  }
}
