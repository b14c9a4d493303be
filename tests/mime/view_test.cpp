// The reader's view of parsed messages: bodies, attachment ids, inline images and the preview.
#include <gtest/gtest.h>

#include "commands/message_detail.hpp"
#include "mime/view.hpp"

namespace {

// Runs a raw source through the three steps the tests share: parse it, build the detail with
// message_view, then let inline_parts add the pictures its HTML refers to. The detail is moved
// into inline_parts and comes back as its result, so that order is fixed. The "7" and the true
// passed here return as summary.id and summary.unread, which the first test checks.
cache::MessageDetail view(const std::string& source) {
  auto parsed = preview::parse_message(source);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so does not
  // compile in a function that returns one.
  EXPECT_TRUE(parsed);
  auto summary = mime::message_view(*parsed, "7", "INBOX", true, std::nullopt);
  return mime::inline_parts(*parsed, std::move(summary));
}

// One source that holds several edge cases at once: a Cc group without members, a Content-ID in
// doubled angle brackets, a picture without a Content-Disposition, and an attached PDF after it.
// The positions of the picture and the PDF decide the attachment id the first test expects.
const std::string kRelated =
    "From: Ann <ann@example.org>\r\n"
    "To: bob@example.org\r\n"
    "Cc: undisclosed-recipients:;\r\n"
    "Subject: With a picture\r\n"
    "Message-ID: <pic@example.org>\r\n"
    "References: <a@x> <b@y>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/related; boundary=\"rel\"\r\n"
    "\r\n"
    "--rel\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<html><head><style>p{}</style></head><body><p>Look &amp;lt; here</p><img src=\"cid:logo@x\"></body></html>\r\n"
    "--rel\r\n"
    "Content-Type: image/png\r\n"
    "Content-ID: <<logo@x>>\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "iVBORw0=\r\n"
    "--rel\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
    "\r\n"
    "%PDF-1.4\r\n"
    "--rel--\r\n";

TEST(MessageView, InlineImagesComeOnceBesideTheHtmlAndKeepTheirPositionsAsIds) {
  auto d = view(kRelated);
  ASSERT_TRUE(d.html);
  EXPECT_NE(d.html->find("src=\"cid:logo@x\""), std::string::npos) << *d.html;
  // The doubled brackets around the Content-ID are gone, so the id matches the "cid:logo@x" in the
  // HTML. The data stays base64 text and is not decoded to the picture's bytes.
  EXPECT_EQ(d.inline_parts, (std::vector<cache::InlinePart>{{"logo@x", "image/png", "iVBORw0="}}));
  ASSERT_EQ(d.attachments.size(), 1u);
  EXPECT_EQ(d.attachments[0].id, "1");  // the unlisted image keeps position 0
  EXPECT_EQ(d.attachments[0].name, "report.pdf");
  EXPECT_EQ(d.attachments[0].mime_type, "application/pdf");
  // "%PDF-1.4" is 8 bytes. The CRLF after it belongs to the boundary line that follows and is not
  // counted.
  EXPECT_EQ(d.attachments[0].size, 8u);
  EXPECT_EQ(d.summary.attachment_names, std::vector<std::string>{"report.pdf"});
  EXPECT_TRUE(d.summary.has_attachments);
  // The Cc header is present, but its group "undisclosed-recipients:;" lists nobody, so no address
  // may come out of it.
  EXPECT_TRUE(d.cc.empty());
  EXPECT_EQ(d.message_id_header, "<pic@example.org>");
  EXPECT_EQ(d.references, (std::vector<std::string>{"<a@x>", "<b@y>"}));
  EXPECT_EQ(d.summary.id, "7");
  EXPECT_TRUE(d.summary.unread);
}

TEST(MessageView, PlainTextIsRenderedAsHtmlAndPreviewIsCut) {
  // Longer than the 240 characters a preview holds, so the cut falls inside the run of x and the
  // expected number of x can be counted exactly.
  std::string body(300, 'x');
  auto d =
      view("Subject: plain\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nCaf\xe9 <b>\r\n" + body + "\r\n");
  ASSERT_TRUE(d.text);
  EXPECT_TRUE(d.text->starts_with("Caf\xc3\xa9 <b>\r\n")) << *d.text;
  ASSERT_TRUE(d.html);
  // The Latin-1 byte E9 arrives as the UTF-8 pair C3 A9, "<" is escaped while ">" stays, and the
  // line break turns into <br/>. The body's final CRLF gives the last <br/> before the closing
  // tags.
  EXPECT_TRUE(d.html->starts_with("<html><body>Caf\xc3\xa9 &lt;b><br/>xxx")) << *d.html;
  EXPECT_TRUE(d.html->ends_with("<br/></body></html>"));
  EXPECT_TRUE(d.attachments.empty());
  EXPECT_FALSE(d.summary.has_attachments);
  // 240 scalar values: "Café <b> " is 9 of them.
  EXPECT_EQ(d.summary.preview, "Caf\xc3\xa9 <b> " + std::string(231, 'x'));
}

// A plain body shown as HTML keeps its ampersands as text: a link written out with "&copy=" or
// "&region=" in it, or a text about markup, read "\u00A9=" or "\u00AEion=" when the page took
// them for character references.
TEST(MessageView, APlainBodyShownAsHtmlKeepsItsAmpersands) {
  struct Case {
    std::string name, body, shown;
  };
  // The second case also fixes the order of escaping. The ampersand has to be handled before or
  // together with "<": if "<" were replaced first, the final "<" would become "&lt;" and then
  // "&amp;lt;", not the "&lt;" expected here.
  const std::vector<Case> cases = {
      {"link", "https://x.example/?a=1&copy=2&region=us&current=3",
       "https://x.example/?a=1&amp;copy=2&amp;region=us&amp;current=3"},
      {"written_reference", "write &lt; or &#60; for <", "write &amp;lt; or &amp;#60; for &lt;"},
      {"lone", "Tom & Jerry", "Tom &amp; Jerry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = view("Subject: plain\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + c.body);
    // Text and HTML are optionals compared directly with strings, so a missing value fails the
    // comparison without a separate check. The text keeps the body as written; the escaping shows
    // in the HTML alone.
    EXPECT_EQ(d.text, c.body);
    EXPECT_EQ(d.html, "<html><body>" + c.shown + "</body></html>");
  }
}

// Ids count positions among the candidate parts, including one that is left out of the list. Here
// the inline calendar holds position 0 but is dropped because the message also carries a calendar
// file, so the listed parts start at id 1.
TEST(MessageView, CalendarPartsAndNamesFollowTheListingRules) {
  const std::string invite =
      "Subject: Meeting\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
      "--a\r\nContent-Type: text/plain\r\n\r\nJoin us\r\n"
      "--a\r\nContent-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"
      "--a--\r\n"
      "--m\r\nContent-Type: application/ics; name=\"invite.ics\"\r\nContent-Disposition: attachment; "
      "filename=\"meeting.ics\"\r\n\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"
      "--m\r\nContent-Type: application\r\n\r\nodd\r\n"
      "--m--\r\n";
  auto d = view(invite);
  ASSERT_EQ(d.attachments.size(), 2u);
  EXPECT_EQ(d.attachments[0].id, "1");
  // The part carries two names, "invite.ics" on its type and "meeting.ics" on its disposition; the
  // disposition's filename wins.
  EXPECT_EQ(d.attachments[0].name, "meeting.ics");
  EXPECT_EQ(d.attachments[1].id, "2");
  // This part has the type "application" without a subtype and no name at all. It is still listed,
  // under the fallback name "attachment".
  EXPECT_EQ(d.attachments[1].name, "attachment");
  EXPECT_EQ(d.text, "Join us");

  // Without the named file the inline calendar is listed as invite.ics.
  const std::string inline_only =
      "Subject: Meeting\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
      "--a\r\nContent-Type: text/plain\r\n\r\nJoin us\r\n"
      "--a\r\nContent-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"
      "--a--\r\n";
  auto i = view(inline_only);
  ASSERT_EQ(i.attachments.size(), 1u);
  EXPECT_EQ(i.attachments[0].name, "invite.ics");
  EXPECT_EQ(i.attachments[0].mime_type, "text/calendar");
}

// Checks two stages separately: what the parser makes of a type with a quote in it, and what
// data_url_type does when such a string reaches it directly.
TEST(MessageView, ACraftedTypeCannotLeaveTheDataUrl) {
  const std::string crafted =
      "Subject: x\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:i1\">\r\n"
      "--r\r\nContent-Type: image/png\"onerror=\"alert(1)\r\nContent-ID: <i1>\r\n\r\nAAA\r\n"
      "--r--\r\n";
  auto d = view(crafted);
  ASSERT_TRUE(d.html);
  EXPECT_EQ(d.html->find("onerror"), std::string::npos) << *d.html;
  ASSERT_EQ(d.inline_parts.size(), 1u);
  EXPECT_EQ(d.inline_parts[0].content_id, "i1");
  EXPECT_EQ(d.inline_parts[0].mime_type, "image/png");  // the parser stops the type at the quote
  // A type passes through unchanged when it has the form type/subtype without quotes or spaces. A
  // missing slash, an empty subtype, a quote or a space gives application/octet-stream for the
  // whole value instead of a trimmed one.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"image/png", "image/png"},
                                                                         {"image/png\"x", "application/octet-stream"},
                                                                         {"image", "application/octet-stream"},
                                                                         {"image/", "application/octet-stream"},
                                                                         {"a b/c", "application/octet-stream"},
                                                                         {"text/x-vcard", "text/x-vcard"}})
    EXPECT_EQ(mime::data_url_type(in), out) << in;
}

TEST(MessageView, PreviewStripping) {
  // A closed head or style element goes with its contents and leaves no space behind. The
  // reference is resolved twice, "&amp;lt;" to "&lt;" to "<", so doubly escaped text reads
  // normally in the preview.
  EXPECT_EQ(mime::strip_preview_html("<head><style>x</style></head>Hi &amp;lt;"), "Hi <");
  // A style element without an end is treated like an ordinary tag: a space takes its place and
  // the text after it is kept. Dropping everything up to a missing end tag would empty the
  // preview.
  EXPECT_EQ(mime::strip_preview_html("a<style>b c"), "a b c");
  // A tag without its ">" runs to the end of the input, so everything from "<" on is dropped.
  EXPECT_EQ(mime::strip_preview_html("a<b c"), "a");
  // Many unclosed openings stay linear and keep their text.
  std::string many;
  // 20,000 openings make 140,000 characters. Searching from each one to the end for a closing tag
  // would read about 1.4 billion characters, so the search must not start afresh at each opening.
  // Each tag leaves one space, which gives the 20,000 spaces expected.
  for (int i = 0; i < 20000; ++i) many += "<style>";
  EXPECT_EQ(mime::strip_preview_html(many), std::string(20000, ' '));
  // Runs of white space, including the Unicode space U+2003 (E2 80 83), shrink to one space, and
  // both ends are trimmed. The literal is split because "c" is a hex digit and would otherwise be
  // read as part of the \x83 escape.
  EXPECT_EQ(mime::preview_from("  a \t\n b\xe2\x80\x83"
                               "c  "),
            "a b c");
}

// A forwarded message is an attachment, and its inner body must not be taken for the body of the
// outer one. Text and HTML are therefore absent, not empty strings, while the preview is an empty
// string.
TEST(MessageView, OnlyAttachmentsAndForwardedMessages) {
  const std::string fwd =
      "Subject: Fwd\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\ninner body\r\n"
      "--m--\r\n";
  auto d = view(fwd);
  EXPECT_FALSE(d.text);
  EXPECT_FALSE(d.html);
  EXPECT_EQ(d.summary.preview, "");
  ASSERT_EQ(d.attachments.size(), 1u);
  EXPECT_EQ(d.attachments[0].mime_type, "message/rfc822");
  EXPECT_EQ(d.attachments[0].name, "attachment");
  // "inner body" alone is 10 bytes, so a larger size shows that the inner message's header is
  // counted too.
  EXPECT_GT(d.attachments[0].size, 10u);
}

// A byte order mark names the encoding of a text part whatever its charset label says: "UTF-16"
// with a big-endian mark is how RFC 2781 labels UTF-16BE, and reading it as little-endian made
// every character another. The mark stays as U+FEFF, the UTF-8 one as it was written.
TEST(MessageView, AByteOrderMarkDecidesATextPartsEncoding) {
  struct Case {
    std::string name, charset, bytes, text;
  };
  // The UTF-16 strings are built with explicit lengths because they contain zero bytes, at which a
  // plain literal would end. Byte order shows in the last character: 4E 3E is U+4E3E read
  // big-endian, but U+3E4E read little-endian.
  const std::vector<Case> cases = {
      {"utf16_be_mark", "utf-16", std::string("\xFE\xFF\x00h\x00i\x4E\x3E", 8), "\uFEFFhi\u4E3E"},
      {"utf16_le_mark", "utf-16", std::string("\xFF\xFEh\x00i\x00\x3E\x4E", 8), "\uFEFFhi\u4E3E"},
      {"utf16le_label_be_mark", "utf-16le", std::string("\xFE\xFF\x00h\x00i", 6), "\uFEFFhi"},
      {"utf8_mark_latin1_label", "iso-8859-1", "\xEF\xBB\xBF\xC3\xA9t\xC3\xA9", "\uFEFF\u00E9t\u00E9"},
      {"no_mark", "iso-8859-1", "\xE9t\xE9", "\u00E9t\u00E9"},
      {"no_mark_utf16", "utf-16be", std::string("\x00h\x00i", 4), "hi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same bytes go in twice, as the body and as an attached text file, so both ways of
    // reading a text part have to agree on the encoding. Base64 carries the zero bytes through the
    // source unchanged.
    const std::string source =
        "Subject: t\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
        "--m\r\nContent-Type: text/plain; charset=" +
        c.charset + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + mime::base64(c.bytes) +
        "\r\n--m\r\nContent-Type: text/plain; charset=" + c.charset +
        "\r\nContent-Disposition: attachment; filename=notes.txt\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        mime::base64(c.bytes) + "\r\n--m--\r\n";
    // Parsed here as well as in view(), because view() gives back only the finished detail and
    // part_contents needs the attachment part itself.
    auto parsed = preview::parse_message(source);
    ASSERT_TRUE(parsed);
    auto d = view(source);
    EXPECT_EQ(d.text, c.text);
    mime::Structure s = mime::structure(*parsed);
    ASSERT_EQ(s.attachments.size(), 1u);
    EXPECT_EQ(mime::part_contents(s.attachments[0]), c.text);
  }
}

// Every address header a reply, reply-all or forward reads keeps its addresses when a display
// name is raw 8-bit text (here Latin-1, not valid UTF-8): the name is decoded, not the header lost.
TEST(MessageView, AddressHeadersWithRaw8BitNamesKeepTheirAddresses) {
  // The bytes above 7F stand directly in the headers, without encoded words. The Reply-To name
  // also has a comma inside quotes, which must not split it into two addresses.
  auto d = view(
      "From: Ren\xe9 <rene@example.org>\r\n"
      "To: Zo\xeb <zoe@example.org>\r\n"
      "Cc: M\xfcller <m@example.org>, plain@example.org\r\n"
      "Bcc: J\xf6rg <j@example.org>\r\n"
      "Reply-To: \"Dupont, Ren\xe9\" <reply@example.org>\r\n"
      "Subject: 8-bit names\r\n\r\nbody\r\n");
  auto text = [](const std::vector<cache::EmailAddress>& list) {
    std::string out;
    for (const auto& a : list) out += (out.empty() ? "" : ", ") + a.name.value_or("-") + " <" + a.email + ">";
    return out;
  };
  struct Case {
    std::string header;
    std::vector<cache::EmailAddress> got;
    std::string want;
  };
  // From is a single optional address, so it is wrapped in a list to be compared like the others.
  // If it were missing, the list would be empty and the comparison would fail with the header's
  // name.
  const std::vector<Case> cases = {
      {"From", d.summary.from ? std::vector<cache::EmailAddress>{*d.summary.from} : std::vector<cache::EmailAddress>{},
       "Ren\u00e9 <rene@example.org>"},
      {"To", d.summary.to, "Zo\u00eb <zoe@example.org>"},
      {"Cc", d.cc, "M\u00fcller <m@example.org>, - <plain@example.org>"},
      {"Bcc", d.bcc, "J\u00f6rg <j@example.org>"},
      {"Reply-To", d.reply_to, "Dupont, Ren\u00e9 <reply@example.org>"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.got), c.want) << c.header;
}

// A multipart source from its type line and its parts, each given as headers and body.
std::string multipart(const std::string& type, const std::vector<std::string>& parts, const std::string& boundary) {
  // Each part must bring its own blank line between headers and body; one that starts with CRLF
  // has no headers. The boundary must not occur inside a part, so nested multiparts need different
  // ones. Callers nest a result by cutting it from its Content-Type on, which drops the outer
  // Subject and MIME-Version.
  std::string out =
      "Subject: parts\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "; boundary=\"" + boundary + "\"\r\n\r\n";
  for (const auto& part : parts) out += "--" + boundary + "\r\n" + part + "\r\n";
  return out + "--" + boundary + "--\r\n";
}

// Ends after a header line, without the blank line, so that callers can add further headers. They
// have to supply the blank line before the picture's data themselves.
const std::string kPng = "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n";

// A file name that comes out empty (written empty, or of bytes its charset cannot read) leaves the
// attachment its usual name rather than a blank one in the list and in the save dialog.
TEST(MessageView, AnAttachmentWhoseNameComesOutEmptyKeepsTheUsualName) {
  // Four attachments: an empty name, a name whose UTF-8 is cut after two bytes of a three-byte
  // character, a name of spaces, and a usable one. The first three fall back to "attachment", and
  // the summary must carry the same names as the list.
  auto d = view(multipart("multipart/mixed",
                          {"Content-Type: text/plain\r\n\r\nbody",
                           "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"\"\r\n\r\nx",
                           "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=utf-8''%E2%82"
                           "\r\n\r\nx",
                           "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"  \"\r\n\r\nx",
                           "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n\r\nx"},
                          "m"));
  std::vector<std::string> names;
  for (const auto& a : d.attachments) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"attachment", "attachment", "attachment", "a.pdf"}));
  EXPECT_EQ(d.summary.attachment_names, names);
}

TEST(MessageView, EveryBodyPartReadsInOrder) {
  struct Case {
    const char* name;
    std::string source;
    std::optional<std::string> text;         // exactly
    std::vector<std::string> html_in_order;  // each found after the one before
    // Checked only when html_in_order has entries; with none, the test demands that there is no
    // HTML at all.
    std::vector<std::string> html_never;
    std::vector<std::string> inline_ids;  // the parts given beside the HTML, in order
  };
  const std::string alternative = multipart(
      "multipart/alternative",
      {"Content-Type: text/plain\r\n\r\nHi *all*", "Content-Type: text/html\r\n\r\n<p>Hi <b>all</b></p>"}, "a");
  // The text joins body parts with a newline. In the HTML, a plain part beside HTML or a shown
  // picture goes into a pre-wrap div with its CRLF reduced to a newline, while plain parts alone
  // are joined with <br/>. An inline picture nobody names is placed where it stands, under a
  // made-up id such as inline-part-2; one that the HTML names is not placed again. Attached
  // pictures, and unnamed ones in a multipart/related, stay out of the HTML. "CID:" matches in
  // capitals too.
  const std::vector<Case> cases = {
      {"a list footer in another charset after an alternative",
       multipart("multipart/mixed",
                 {alternative.substr(alternative.find("Content-Type: multipart")),
                  "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nD\xe9sabonnement <ici> & l\xe0"},
                 "m"),
       "Hi *all*\nD\xc3\xa9sabonnement <ici> & l\xc3\xa0",
       {"<p>Hi <b>all</b></p>",
        "<div style=\"white-space:pre-wrap\">D\xc3\xa9sabonnement &lt;ici&gt; &amp; l\xc3\xa0</div>"},
       {"Hi *all*"},
       {}},
      {"text around a picture that names nothing",
       multipart("multipart/mixed",
                 {"Content-Type: text/plain\r\n\r\nBefore\r\nit",
                  kPng + "Content-Disposition: inline; filename=a.png\r\n\r\niVBORw0=",
                  "Content-Type: text/plain\r\n\r\nAfter"},
                 "m"),
       "Before\r\nit\nAfter",
       {"pre-wrap\">Before\nit</div>", "<div><img src=\"cid:inline-part-2\"></div>", "pre-wrap\">After</div>"},
       {"\r"},
       {"inline-part-2"}},
      {"HTML parts around a picture that the first one names",
       multipart("multipart/mixed",
                 {"Content-Type: text/html\r\n\r\n<p>One <img src=\"cid:pic@x\"></p>",
                  kPng + "Content-Disposition: inline; filename=a.png\r\nContent-ID: <pic@x>\r\n\r\niVBORw0=",
                  "Content-Type: text/html\r\n\r\n<p>Two</p>"},
                 "m"),
       "One\nTwo",
       {"<p>One <img src=\"cid:pic@x\"></p><p>Two</p>"},
       {"inline-part"},
       {"pic@x"}},
      {"an attached picture between texts stays an attachment",
       multipart("multipart/mixed",
                 {"Content-Type: text/plain\r\n\r\nA",
                  kPng + "Content-Disposition: attachment; filename=a.png\r\n\r\niVBORw0=",
                  "Content-Type: text/plain\r\n\r\nB"},
                 "m"),
       "A\nB",
       {"<html><body>A<br/>B</body></html>"},
       {"img"},
       {}},
      {"a picture of a multipart/related that its HTML does not name",
       multipart("multipart/related", {"Content-Type: text/html\r\n\r\n<p>Only</p>", kPng + "\r\niVBORw0="}, "r"),
       "Only",
       {"<p>Only</p>"},
       {"img"},
       {}},
      {"a picture without any body",
       multipart("multipart/mixed", {kPng + "Content-Disposition: inline\r\n\r\niVBORw0="}, "m"),
       std::nullopt,
       {},
       {},
       {}},
      {"the plain alternative for the text, the richest for the HTML",
       multipart("multipart/alternative",
                 {"Content-Type: text/plain\r\n\r\nPlain",
                  "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n"
                  "<p>Rich <img src=\"CID:logo\"></p>\r\n--r\r\n" +
                      kPng + "Content-ID: <logo>\r\n\r\niVBORw0=\r\n--r--",
                  "Content-Type: text/calendar\r\n\r\nBEGIN:VCALENDAR"},
                 "a"),
       "Plain",
       {"<p>Rich <img src=\"CID:logo\"></p>"},
       {"Plain"},
       {"logo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = view(c.source);
    EXPECT_EQ(d.text, c.text);
    if (c.html_in_order.empty()) {
      EXPECT_FALSE(d.html);
    } else {
      ASSERT_TRUE(d.html);
      std::size_t at = 0;
      for (const auto& piece : c.html_in_order) {
        std::size_t hit = d.html->find(piece, at);
        EXPECT_NE(hit, std::string::npos) << piece << " in " << *d.html;
        // The next search starts behind this match, so the pieces must follow each other without
        // overlap. After a miss the position stays put, and the remaining pieces are still
        // checked.
        if (hit != std::string::npos) at = hit + piece.size();
      }
      for (const auto& piece : c.html_never)
        EXPECT_EQ(d.html->find(piece), std::string::npos) << piece << " in " << *d.html;
    }
    std::vector<std::string> ids;
    for (const auto& part : d.inline_parts) ids.push_back(part.content_id);
    EXPECT_EQ(ids, c.inline_ids);
  }
}

// The picture is both shown in the body and listed as an attachment. Showing it must not take its
// position, or the PDF's id would shift from 1 to 0.
TEST(MessageView, APictureBetweenTextsKeepsItsAttachmentId) {
  auto d = view(multipart(
      "multipart/mixed",
      {"Content-Type: text/plain\r\n\r\nA", kPng + "Content-Disposition: inline; filename=a.png\r\n\r\niVBORw0=",
       "Content-Type: application/pdf; name=b.pdf\r\n\r\n%PDF", "Content-Type: text/plain\r\n\r\nB"},
      "m"));
  ASSERT_EQ(d.attachments.size(), 2u);
  EXPECT_EQ(d.attachments[0].id, "0");
  EXPECT_EQ(d.attachments[0].name, "a.png");
  EXPECT_EQ(d.attachments[1].id, "1");
  ASSERT_EQ(d.inline_parts.size(), 1u);
  EXPECT_EQ(d.inline_parts[0].mime_type, "image/png");
  EXPECT_EQ(d.inline_parts[0].data, "iVBORw0=");
  EXPECT_EQ(d.summary.preview, "A B");
}

TEST(MessageView, CidReferencesAreReadInOnePass) {
  // References end at a quote, a parenthesis or a space, and the scheme matches in any case. One
  // with an escaped ampersand is given both as written and decoded, so either spelling can match a
  // Content-ID. The bare "cid:" at the end yields an empty entry.
  EXPECT_EQ(mime::cid_references("<img src=\"cid:a@b\"><td background='CiD:c'>url(cid:d) cid:e&amp;f cid:"),
            (std::vector<std::string>{"a@b", "c", "d", "e&amp;f", "e&f", ""}));
  EXPECT_TRUE(mime::cid_references("no references").empty());
}

// Fields of a megabyte in the block of a part, of an attached message and of a digest's message
// leave what the reader shows as it is with short ones: the bodies, long lines and lines that look
// like fields included, the names and types of the attachments, and the parts after them.
TEST(MessageView, HugeFieldsDeepInsideLeaveTheViewAsItWas) {
  const std::string huge(1 << 20, 'a');
  const std::string header_like_line = "X-Body: " + std::string(100000, 'b');
  // Builds the same message around a short or a huge value, so any difference between the two
  // views comes from field length. The indented "Content-Type: folded" continues X-Pad and must
  // not replace the PDF's type. The digest's parts begin with an empty header block, which makes
  // them messages by default.
  auto source = [&](const std::string& long_value) {
    const std::string digest = multipart("multipart/digest",
                                         {"\r\nSubject: " + long_value + "\r\nContent-Type: text/plain\r\n\r\ndigested",
                                          "\r\nSubject: next\r\n\r\nsecond"},
                                         "d");
    const std::string attached =
        "Content-Type: message/rfc822\r\nContent-Disposition: attachment; filename=\"fw.eml\"\r\n"
        "\r\nSubject: " +
        long_value + "\r\nX-Other: " + long_value + "\r\nContent-Type: text/plain\r\n\r\ninner body\r\n";
    return multipart("multipart/mixed",
                     {"X-Long: " + long_value + "\r\nContent-Type: text/plain; charset=utf-8; x-pad=\"" + long_value +
                          "\"\r\n\r\nfirst\r\n" + header_like_line,
                      "Content-Type: application/pdf; name=\"a.pdf\"\r\nX-Pad: " + long_value +
                          "\r\n Content-Type: folded\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQ=",
                      attached, "Content-Type: " + digest.substr(digest.find("multipart/digest")),
                      "Content-Type: text/plain\r\n\r\nlast"},
                     "m");
  };
  auto short_view = view(source("short"));
  auto huge_view = view(source(huge));
  EXPECT_EQ(huge_view.text, short_view.text);
  ASSERT_TRUE(huge_view.text);
  EXPECT_NE(huge_view.text->find(header_like_line), std::string::npos);
  EXPECT_NE(huge_view.text->find("last"), std::string::npos);
  EXPECT_EQ(huge_view.html, short_view.html);
  ASSERT_EQ(huge_view.attachments.size(), short_view.attachments.size());
  // Sizes are left out of this loop because the attached messages contain the long value
  // themselves. The PDF's content is the same in both sources, so its size is compared on its own
  // below.
  for (std::size_t i = 0; i < huge_view.attachments.size(); ++i) {
    const auto& got = huge_view.attachments[i];
    const auto& want = short_view.attachments[i];
    EXPECT_EQ(got.name, want.name) << i;
    EXPECT_EQ(got.mime_type, want.mime_type) << i;
  }
  EXPECT_EQ(huge_view.attachments.front().name, "a.pdf");
  EXPECT_EQ(huge_view.attachments.front().size, short_view.attachments.front().size);
}

// One picture of 100 KB named 2,000 times: the HTML keeps its references and the picture comes
// once, so the answer stays within a small multiple of the message's own size.
TEST(MessageView, APictureNamedManyTimesIsGivenOnce) {
  std::string picture(100 * 1024, '\0');
  std::uint32_t seed = 12345;
  // Fills the picture from a fixed seed, so each run has the same varied bytes and a lost or
  // shifted piece would show in the comparison of the data. The unsigned arithmetic wraps by
  // definition, and the top byte of each step is used.
  for (char& c : picture) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  std::string encoded = mime::base64(picture);
  std::string lines;
  // Folds the base64 into lines of 76 characters, as mail does. The expected data is the unfolded
  // string, so the line breaks must be gone from the result.
  for (std::size_t i = 0; i < encoded.size(); i += 76) lines += encoded.substr(i, 76) + "\r\n";
  std::string html = "<html><body>";
  for (int i = 0; i < 2000; ++i) html += "<img src=\"cid:big@x\" width=\"16\" height=\"16\">";
  html += "</body></html>";
  const std::string source =
      multipart("multipart/related",
                {"Content-Type: text/html\r\n\r\n" + html, kPng + "Content-ID: <big@x>\r\n\r\n" + lines}, "r");

  auto d = view(source);
  ASSERT_TRUE(d.html);
  EXPECT_EQ(*d.html, html);
  ASSERT_EQ(d.inline_parts.size(), 1u);
  EXPECT_EQ(d.inline_parts[0].data, encoded);
  std::string json = commands::write_message_detail(d);
  // The picture is 136,536 characters in base64. Written out at each of the 2,000 references it
  // would come to about 273 million, against a source of roughly 228,000 bytes; the factor of two
  // leaves room for JSON escaping and field names.
  EXPECT_LT(json.size(), 2 * source.size()) << "answer " << json.size() << " for a source of " << source.size();
}

}  // namespace
