// The reader's view of parsed messages: bodies, attachment ids, inline images and the preview.
#include <gtest/gtest.h>

#include "mime/view.hpp"

namespace {

cache::MessageDetail view(const std::string& source) {
  auto parsed = preview::parse_message(source);
  EXPECT_TRUE(parsed);
  auto summary = mime::message_view(*parsed, "7", "INBOX", true, std::nullopt);
  return mime::inline_parts(*parsed, std::move(summary));
}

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

TEST(MessageView, InlineImagesBecomeDataUrlsAndKeepTheirPositionsAsIds) {
  auto d = view(kRelated);
  ASSERT_TRUE(d.html);
  EXPECT_NE(d.html->find("src=\"data:image/png;base64,iVBORw0=\""), std::string::npos) << *d.html;
  EXPECT_EQ(d.html->find("cid:"), std::string::npos);
  ASSERT_EQ(d.attachments.size(), 1u);
  EXPECT_EQ(d.attachments[0].id, "1");  // the unlisted image keeps position 0
  EXPECT_EQ(d.attachments[0].name, "report.pdf");
  EXPECT_EQ(d.attachments[0].mime_type, "application/pdf");
  EXPECT_EQ(d.attachments[0].size, 8u);
  EXPECT_EQ(d.summary.attachment_names, std::vector<std::string>{"report.pdf"});
  EXPECT_TRUE(d.summary.has_attachments);
  EXPECT_TRUE(d.cc.empty());
  EXPECT_EQ(d.message_id_header, "<pic@example.org>");
  EXPECT_EQ(d.references, (std::vector<std::string>{"<a@x>", "<b@y>"}));
  EXPECT_EQ(d.summary.id, "7");
  EXPECT_TRUE(d.summary.unread);
}

TEST(MessageView, PlainTextIsRenderedAsHtmlAndPreviewIsCut) {
  std::string body(300, 'x');
  auto d = view("Subject: plain\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nCaf\xe9 <b>\r\n" + body + "\r\n");
  ASSERT_TRUE(d.text);
  EXPECT_TRUE(d.text->starts_with("Caf\xc3\xa9 <b>\r\n")) << *d.text;
  ASSERT_TRUE(d.html);
  EXPECT_TRUE(d.html->starts_with("<html><body>Caf\xc3\xa9 &lt;b><br/>xxx")) << *d.html;
  EXPECT_TRUE(d.html->ends_with("<br/></body></html>"));
  EXPECT_TRUE(d.attachments.empty());
  EXPECT_FALSE(d.summary.has_attachments);
  // 240 scalar values: "Café <b> " is 9 of them.
  EXPECT_EQ(d.summary.preview, "Caf\xc3\xa9 <b> " + std::string(231, 'x'));
}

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
  EXPECT_EQ(d.attachments[0].name, "meeting.ics");
  EXPECT_EQ(d.attachments[1].id, "2");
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

TEST(MessageView, ACraftedTypeCannotLeaveTheDataUrl) {
  const std::string crafted =
      "Subject: x\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:i1\">\r\n"
      "--r\r\nContent-Type: image/png\"onerror=\"alert(1)\r\nContent-ID: <i1>\r\n\r\nAAA\r\n"
      "--r--\r\n";
  auto d = view(crafted);
  ASSERT_TRUE(d.html);
  EXPECT_EQ(d.html->find("onerror"), std::string::npos) << *d.html;
  EXPECT_NE(d.html->find("data:"), std::string::npos) << *d.html;
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"image/png", "image/png"},
           {"image/png\"x", "application/octet-stream"},
           {"image", "application/octet-stream"},
           {"image/", "application/octet-stream"},
           {"a b/c", "application/octet-stream"},
           {"text/x-vcard", "text/x-vcard"}})
    EXPECT_EQ(mime::data_url_type(in), out) << in;
}

TEST(MessageView, PreviewStripping) {
  EXPECT_EQ(mime::strip_preview_html("<head><style>x</style></head>Hi &amp;lt;"), "Hi <");
  EXPECT_EQ(mime::strip_preview_html("a<style>b c"), "a b c");
  EXPECT_EQ(mime::strip_preview_html("a<b c"), "a");
  // Many unclosed openings stay linear and keep their text.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "<style>";
  EXPECT_EQ(mime::strip_preview_html(many), std::string(20000, ' '));
  EXPECT_EQ(mime::preview_from("  a \t\n b\xe2\x80\x83" "c  "), "a b c");
}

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
  EXPECT_GT(d.attachments[0].size, 10u);
}

// Every address header a reply, reply-all or forward reads keeps its addresses when a display
// name is raw 8-bit text (here Latin-1, not valid UTF-8): the name is decoded, not the header lost.
TEST(MessageView, AddressHeadersWithRaw8BitNamesKeepTheirAddresses) {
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

}  // namespace
