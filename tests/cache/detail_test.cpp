// The JSON of opened messages, against golden files written by hand from the wire format.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cache/records.hpp"
#include "commands/message_detail.hpp"

using namespace cache;

namespace {

// A golden file that cannot be opened reads as "", so the comparison fails and prints the whole
// output. ArraysOfDetails splices these texts into a list, so a final line break in one of them
// would break the match.
std::string golden(const char* name) {
  std::ifstream in(std::string(LARKPOST_SOURCE_DIR) + "/tests/cache/golden/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Chosen to exercise the writer: quotes, a backslash, a line break, a tab, a bare control
// character and UTF-8 inside strings, names that are absent, and lists of one and two items.
MessageDetail full() {
  MessageDetail d;
  auto& m = d.summary;
  m.id = "42";
  m.folder_id = "INBOX";
  m.from = EmailAddress{"Ann \"A\" Lee", "ann@example.com"};
  m.to = {EmailAddress{std::nullopt, "me@example.com"}, EmailAddress{"Bo", "bo@example.org"}};
  m.subject = "Re: \"plans\"\nnext";
  m.preview = "tab\there\x01";
  m.date = "2024-03-01T09:30:00+01:00";
  m.unread = true;
  m.flagged = true;
  m.flag_color = FlagColor::Purple;
  m.has_attachments = true;
  m.attachment_names = {"a.pdf", "empty.txt"};
  m.mail_kind = MailKind::Newsletter;
  m.mail_kind_reason = "List-Unsubscribe header";
  m.thread_key = "<root@example.com>";
  m.logo_domain = "example.com";
  d.cc = {EmailAddress{"Cy", "cy@example.net"}};
  d.bcc = {EmailAddress{std::nullopt, "hidden@example.net"}};
  d.reply_to = {EmailAddress{std::nullopt, "reply@example.com"}};
  d.html = "<p>caf\xC3\xA9 \\ <img src=\"cid:logo@x\"></p>";
  d.text = std::nullopt;  // as a Graph message has it
  // The first size is the largest 64-bit unsigned number. Passed through a double it would come
  // out as 18446744073709551616, so it has to be written as an integer.
  d.attachments = {AttachmentInfo{"1", "a.pdf", "application/pdf", 18446744073709551615ull},
                   AttachmentInfo{"3", "empty.txt", "text/plain", 0}};
  d.message_id_header = "<m42@example.com>";
  d.references = {"<root@example.com>", "<mid@example.com>"};
  d.inline_parts = {InlinePart{"logo@x", "image/png", "AA=="}};
  return d;
}

// Nothing known: every member is still there, null or [].
MessageDetail bare() {
  MessageDetail d;
  d.summary.has_attachments = true;  // the producer may say so with no attachment listed
  // An empty text is a value, unlike the unset text in full(), so "" and null must stay apart.
  d.text = "";
  return d;
}

TEST(MessageDetailJson, MatchesTheGoldenFiles) {
  EXPECT_EQ(commands::write_message_detail(full()), golden("message-detail-full.json"));
  EXPECT_EQ(commands::write_message_detail(bare()), golden("message-detail-bare.json"));
}

// The detail repeats the summary's members byte for byte, then goes on with cc. Comparing with the
// summary's own writer catches a member added or reordered on one side only.
TEST(MessageDetailJson, StartsWithTheSummaryItExtends) {
  auto d = full();
  std::string summary = json::to_compact(d.summary);
  std::string detail = commands::write_message_detail(d);
  summary.pop_back();  // the summary's closing brace
  EXPECT_EQ(detail.substr(0, summary.size()), summary);
  EXPECT_EQ(detail.substr(summary.size(), 6), ",\"cc\":");
}

TEST(MessageDetailJson, ArraysOfDetails) {
  EXPECT_EQ(commands::write_message_details({}), "[]");
  std::vector<MessageDetail> two{full(), bare()};
  EXPECT_EQ(commands::write_message_details(two),
            "[" + golden("message-detail-full.json") + "," + golden("message-detail-bare.json") + "]");
}

// The function writes the key and its list into an object that the caller has opened and has to
// close. In the JSON, size comes before mimeType, although the struct takes them the other way
// round.
TEST(MessageDetailJson, AttachmentsMember) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  commands::write_attachment_infos(w, full().attachments);
  w.end_object();
  EXPECT_EQ(out,
            "{\"attachments\":[{\"id\":\"1\",\"name\":\"a.pdf\",\"size\":18446744073709551615,\"mimeType\":"
            "\"application/pdf\"},{\"id\":\"3\",\"name\":\"empty.txt\",\"size\":0,\"mimeType\":\"text/plain\"}]}");
}

}  // namespace
