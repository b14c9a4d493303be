// get_message and raw_message for IMAP accounts against dovecot holding a small corpus of
// real-world-shaped messages, the password in gnome-keyring.

#include <atomic>
#include <regex>

#include <gtest/gtest.h>

#include "commands/reading.hpp"
#include "core/app_state.hpp"
#include "credentials/credentials.hpp"
#include "imap/connect.hpp"
#include "imap/fetch.hpp"
#include "mime/view.hpp"
#include "peers/dovecot.hpp"
#include "platform/tls/tls.hpp"
#include "providers/attachment.hpp"
#include "providers/harness.hpp"

namespace {

using harness::run;

// Delivered in this order, so UID n is kCorpus[n - 1].
const std::vector<std::string> kCorpus = {
    // 1: plain text, flagged later
    "From: Ann Example <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Lunch?\r\n"
    "Date: Tue, 1 Dec 2026 10:00:00 +0100\r\nMessage-ID: <lunch@example.org>\r\n\r\n"
    "Shall we meet at noon?\r\nAnn\r\n",
    // 2: newsletter-shaped HTML with an inline logo and a PDF
    "From: News <news@shop.example>\r\nTo: bob@example.org\r\nSubject: Offers\r\n"
    "Message-ID: <offers@shop.example>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
    "--outer\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
    "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nOffers this week\r\n"
    "--alt\r\nContent-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
    "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<p>Offers <img src=\"cid:logo123\"></p>\r\n"
    "--rel\r\nContent-Type: image/gif\r\nContent-ID: <logo123>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "R0lGODlhAQABAAAAACw=\r\n"
    "--rel--\r\n--alt--\r\n"
    "--outer\r\nContent-Type: application/pdf; name=\"terms.pdf\"\r\nContent-Disposition: attachment\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"
    "--outer--\r\n",
    // 3: a forwarded message
    "From: Bob <bob@example.org>\r\nTo: carol@example.org\r\nSubject: Fwd: Lunch?\r\n"
    "Content-Type: multipart/mixed; boundary=f\r\n\r\n"
    "--f\r\nContent-Type: text/plain\r\n\r\nSee below.\r\n"
    "--f\r\nContent-Type: message/rfc822\r\n\r\n"
    "From: Ann <ann@example.org>\r\nSubject: Lunch?\r\n\r\nShall we meet at noon?\r\n"
    "--f--\r\n",
    // 4: a calendar invitation as Outlook sends it
    "From: Org <org@example.org>\r\nTo: bob@example.org\r\nSubject: Planning\r\n"
    "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
    "--m\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
    "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlanning meeting\r\n"
    "--a\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\r\n\r\n"
    "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nSUMMARY:Planning\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
    "--a--\r\n"
    "--m\r\nContent-Type: text/calendar; name=\"invite.ics\"\r\nContent-Disposition: attachment; "
    "filename=\"invite.ics\"\r\n\r\n"
    "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nSUMMARY:Planning\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
    "--m--\r\n",
    // 5: a legacy charset with an encoded subject
    "From: =?koi8-r?B?6dfBzg==?= <ivan@example.ru>\r\nTo: bob@example.org\r\n"
    "Subject: =?iso-8859-1?Q?Gr=FC=DFe?=\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n\r\nViele Gr=FC=DFe aus K=F6ln\r\n",
    // 6: address headers with raw Latin-1 display names, as old mailers send them
    "From: Ren\xe9 <rene@example.org>\r\nTo: bob@example.org\r\nCc: M\xfcller <m@example.org>, ann@example.org\r\n"
    "Bcc: J\xf6rg <j@example.org>\r\nReply-To: \"Dupont, Ren\xe9\" <reply@example.org>\r\nSubject: Team\r\n\r\n"
    "Reply to the list.\r\n",
};

// Runs the reading commands against one dovecot that the whole suite shares, with a new account
// and state for each test. Mail and flags that a test puts on the server stay there until the
// suite ends, and UIDs count per folder, so a test that asks for UID 1 of a folder it delivers to
// needs that folder empty at its start.
class Reading : public ::testing::Test {
protected:
  // The server object must exist before its CA can be trusted, and the CA must be trusted before a
  // test connects over TLS. A failed ASSERT returns from here, so no mail is delivered then.
  static void SetUpTestSuite() {
    dovecot_ = new peers::Dovecot();
    ASSERT_TRUE(platform::tls::add_test_root(peers::read_file(dovecot_->ca_pem)));
    for (const auto& m : kCorpus) dovecot_->deliver("alice", m);
  }
  static void TearDownTestSuite() { delete dovecot_; }
  void SetUp() override {
    // The keyring outlives the test process, so the id joins the process id and a counter kept
    // over the tests: process 4711 uses reading-test-4711-0, then reading-test-4711-1.
    static std::atomic<int> n{0};
    account_ = harness::account("reading-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++),
                                core::ProviderKind::Imap, "127.0.0.1", dovecot_->imaps_port, core::Security::Tls);
    account_.email = "alice@example.org";
    account_.username = "alice";
    ASSERT_TRUE(credentials::store(account_.id, "alice-secret"));
    // state_ gets a copy, so the fields have to be filled in before this line; a later change to
    // account_ would not reach the commands.
    state_.accounts = {account_};
  }
  // Runs also after a test that stopped at a failed ASSERT, so its password does not stay behind
  // in the keyring.
  void TearDown() override { credentials::delete_entry(account_.id); }

  core::Result<cache::MessageDetail> get(const std::string& uid, const std::string& folder = "INBOX") {
    return run(commands::get_message(state_, account_.id, folder, uid));
  }

  // Static because gtest builds a new fixture object for each test; the suite owns it from
  // SetUpTestSuite to TearDownTestSuite.
  static peers::Dovecot* dovecot_;
  core::AccountConfig account_;
  core::AppState state_;
};

peers::Dovecot* Reading::dovecot_ = nullptr;

TEST_F(Reading, PlainMessageIsOpenedWithoutMarkingItRead) {
  auto d = get("1");
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->summary.id, "1");
  EXPECT_EQ(d->summary.subject, "Lunch?");
  EXPECT_TRUE(d->summary.unread);
  EXPECT_FALSE(d->summary.flagged);
  EXPECT_EQ(d->text, "Shall we meet at noon?\r\nAnn\r\n");
  // The message has no HTML part, so the HTML is made from the text, with a br element for each
  // line break, the last one included.
  EXPECT_EQ(d->html, "<html><body>Shall we meet at noon?<br/>Ann<br/></body></html>");
  // White space is folded: the CRLF before Ann becomes one space and the one after it is dropped.
  EXPECT_EQ(d->summary.preview, "Shall we meet at noon? Ann");
  EXPECT_EQ(d->message_id_header, "<lunch@example.org>");
  ASSERT_TRUE(d->summary.date);
  // BODY.PEEK leaves \Seen alone.
  auto again = get("1");
  ASSERT_TRUE(again);
  // The first answer could hold flags from before a mark was set; only a second open shows what
  // the server kept.
  EXPECT_TRUE(again->summary.unread);
}

// The tree is mixed(alternative(plain, related(html, gif)), pdf), so the HTML has to be found
// inside three multiparts and the image kept with it.
TEST_F(Reading, NestedMultipartsInlineImagesAndAttachmentIds) {
  auto d = get("2");
  ASSERT_TRUE(d) << d.error().to_string();
  ASSERT_TRUE(d->html);
  EXPECT_NE(d->html->find("<img src=\"cid:logo123\">"), std::string::npos) << *d->html;
  // The id loses the angle brackets of Content-ID so that it equals the text after "cid:" in the
  // HTML; the data stays base64.
  EXPECT_EQ(d->inline_parts, (std::vector<cache::InlinePart>{{"logo123", "image/gif", "R0lGODlhAQABAAAAACw="}}));
  EXPECT_EQ(d->text, "Offers this week");
  ASSERT_EQ(d->attachments.size(), 1u);
  // Ids are positions that count hidden parts too: the inline image is 0 and the PDF 1, though
  // only the PDF is listed. AttachmentsByPosition fetches by the same numbers.
  EXPECT_EQ(d->attachments[0].id, "1");
  EXPECT_EQ(d->attachments[0].name, "terms.pdf");
  // Decoded bytes are counted: 12 base64 characters without padding give 12 / 4 * 3 = 9.
  EXPECT_EQ(d->attachments[0].size, 9u);
  EXPECT_EQ(d->summary.attachment_names, std::vector<std::string>{"terms.pdf"});
}

TEST_F(Reading, ForwardedInvitationAndLegacyCharset) {
  auto fwd = get("3");
  ASSERT_TRUE(fwd) << fwd.error().to_string();
  ASSERT_EQ(fwd->attachments.size(), 1u);
  EXPECT_EQ(fwd->attachments[0].mime_type, "message/rfc822");
  // There is no line break at the end, since in MIME the CRLF before a boundary belongs to the
  // boundary. Message 1 has no boundary and keeps its last CRLF.
  EXPECT_EQ(fwd->text, "See below.");

  auto invite = get("4");
  ASSERT_TRUE(invite) << invite.error().to_string();
  ASSERT_EQ(invite->attachments.size(), 1u);  // the inline calendar alternative is not shown twice
  EXPECT_EQ(invite->attachments[0].name, "invite.ics");
  // The calendar alternative is not listed but still takes position 0.
  EXPECT_EQ(invite->attachments[0].id, "1");

  auto legacy = get("5");
  ASSERT_TRUE(legacy) << legacy.error().to_string();
  // The Latin-1 bytes FC and DF become C3 BC and C3 9F in UTF-8. The literal is split because the
  // "e" after them is a hex digit and would be read as part of the escape.
  EXPECT_EQ(legacy->summary.subject,
            "Gr\xc3\xbc\xc3\x9f"
            "e");
  EXPECT_EQ(legacy->text,
            "Viele Gr\xc3\xbc\xc3\x9f"
            "e aus K\xc3\xb6ln\r\n");
}

// A reply goes to Reply-To and a reply-all to every Cc, also when their names are raw 8-bit text.
TEST_F(Reading, RawEightBitAddressHeadersAreReadForReplies) {
  auto emails = [](const std::vector<cache::EmailAddress>& list) {
    std::string out;
    for (const auto& a : list) out += (out.empty() ? "" : ", ") + a.name.value_or("-") + " <" + a.email + ">";
    return out;
  };
  auto opened = get("6");
  ASSERT_TRUE(opened) << opened.error().to_string();
  // Prefetching is a command of its own and must read these headers just as opening does.
  auto prefetched = run(commands::prefetch_messages(state_, account_.id, "INBOX", {"6"}));
  ASSERT_TRUE(prefetched) << prefetched.error().to_string();
  ASSERT_EQ(prefetched->size(), 1u);
  for (const cache::MessageDetail* d : {&*opened, &prefetched->front()}) {
    ASSERT_TRUE(d->summary.from);
    EXPECT_EQ(d->summary.from->email, "rene@example.org");
    // The raw byte FC is not valid UTF-8 by itself; it is taken as Latin-1 and comes out as
    // U+00FC.
    EXPECT_EQ(emails(d->cc), "M\u00fcller <m@example.org>, - <ann@example.org>");
    EXPECT_EQ(emails(d->bcc), "J\u00f6rg <j@example.org>");
    // The comma stands inside quotes, so this must stay one address and not be split into two.
    EXPECT_EQ(emails(d->reply_to), "Dupont, Ren\u00e9 <reply@example.org>");
  }
}

TEST_F(Reading, FlagColoursAndFailures) {
  {
    // The flags are set over a session of the test's own, and the block ends it before the message
    // is opened through the command.
    providers::ImapProvider provider(account_);
    auto session = run(imap::test_login(provider, std::nullopt));
    ASSERT_TRUE(session);
    // STORE works on the selected mailbox, so SELECT has to come first.
    ASSERT_TRUE(run(session->select("INBOX")));
    auto five = platform::imap::SequenceSet::parse("5");
    // +FLAGS adds to the flags already there. Bits 0 and 1 without bit 2 make 1 + 2 = 3, which is
    // read as green below.
    ASSERT_TRUE(run(session->uid_store(*five, "+FLAGS (\\Flagged $MailFlagBit0 $MailFlagBit1)")));
  }
  auto d = get("5");
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_TRUE(d->summary.flagged);
  ASSERT_TRUE(d->summary.flag_color);
  EXPECT_EQ(d->summary.flag_color->text(), "green");

  // IMAP answers a fetch of an unknown UID with success and no data, so the error has to come from
  // the empty answer.
  auto missing = get("999");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Message not found");
  // The session stays usable after it.
  EXPECT_TRUE(get("1"));
  auto no_folder = get("1", "No Such Folder");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().to_string().starts_with("IMAP error: ")) << no_folder.error().to_string();
  auto unknown = run(commands::get_message(state_, "nobody", "INBOX", "1"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "Account not found: nobody");
}

// A server may hold a message of no bytes at all; it opens as an empty message, read ahead too.
TEST_F(Reading, AnEmptyMessageOpensAsAnEmptyMessage) {
  dovecot_->deliver("alice", "", "Junk");
  auto d = get("1", "Junk");
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->summary.id, "1");
  EXPECT_EQ(d->summary.subject, "");
  // Without headers the sender is unset, while the recipients are an empty list.
  EXPECT_FALSE(d->summary.from);
  EXPECT_TRUE(d->summary.to.empty());
  EXPECT_TRUE(d->attachments.empty());
  EXPECT_EQ(d->text.value_or(""), "");
  auto ahead = run(commands::prefetch_messages(state_, account_.id, "Junk", {"1"}));
  ASSERT_TRUE(ahead) << ahead.error().to_string();
  // A message of no bytes must not be taken for a missing one, which prefetching leaves out.
  ASSERT_EQ(ahead->size(), 1u);
  EXPECT_EQ((*ahead)[0].summary.id, "1");
}

// A message without a Date header opens with the time it reached the server, as the list shows
// it, read ahead too.
TEST_F(Reading, AMessageWithoutADateOpensWithItsArrivalTime) {
  dovecot_->deliver("alice", "From: ann@example.org\r\nSubject: No date\r\n\r\nWhen was this?\r\n", "Trash");
  auto d = get("1", "Trash");
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->summary.subject, "No date");
  ASSERT_TRUE(d->summary.date);
  // The arrival time differs from run to run, so only its form is checked: whole seconds and a
  // numeric offset. A closing Z would not match.
  EXPECT_TRUE(std::regex_match(
      *d->summary.date, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}")))
      << *d->summary.date;
  auto ahead = run(commands::prefetch_messages(state_, account_.id, "Trash", {"1"}));
  ASSERT_TRUE(ahead) << ahead.error().to_string();
  ASSERT_EQ(ahead->size(), 1u);
  // Both commands report the one arrival time the server holds, so the strings have to be equal
  // and not just alike in form.
  EXPECT_EQ((*ahead)[0].summary.date, d->summary.date);
}

TEST_F(Reading, RawSourceIsCutWithANote) {
  auto raw = run(commands::raw_message(state_, account_.id, "INBOX", "1"));
  ASSERT_TRUE(raw) << raw.error().to_string();
  EXPECT_EQ(raw->find('\r'), std::string::npos);
  EXPECT_NE(raw->find("Subject: Lunch?\nDate:"), std::string::npos) << *raw;

  // A source just over the display limit, with a Latin-1 byte.
  std::string big = "Subject: big\r\n\r\n\xe9";
  // The start takes 12 + 4 + 1 = 17 bytes, so the fill is RAW_MESSAGE_LIMIT - 7 letters and the
  // source ends exactly 10 bytes over the limit.
  big += std::string(commands::RAW_MESSAGE_LIMIT + 10 - big.size(), 'a');
  dovecot_->deliver("alice", big, "Archive");
  auto cut = run(commands::raw_message(state_, account_.id, "Archive", "1"));
  ASSERT_TRUE(cut) << cut.error().to_string();
  // The lone byte E9 is not valid UTF-8 and shows as U+FFFD, which is EF BF BD. The literal is
  // split because "a" is a hex digit too.
  EXPECT_NE(cut->find("Subject: big\n\n\xef\xbf\xbd"
                      "aaa"),
            std::string::npos);
  EXPECT_TRUE(cut->ends_with("aaa\n\n[\u2026 10 more bytes not shown, of " +
                             std::to_string(commands::RAW_MESSAGE_LIMIT + 10) + " in all]\n"));
}

TEST_F(Reading, AMessageOverTheBoundIsRefusedWithASentence) {
  std::string huge = "Subject: huge\r\n\r\n";
  // The header's 17 bytes are taken off the fill, so the message is one byte over the bound, the
  // smallest size that exceeds it.
  huge += std::string(imap::MAX_MESSAGE_BYTES + 1 - huge.size(), 'b');
  dovecot_->deliver("alice", huge, "Junk");
  auto d = get("1", "Junk");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().to_string(), imap::too_large_text());
  // A refusal must not keep the account from opening other messages.
  EXPECT_TRUE(get("1"));
}

TEST_F(Reading, AttachmentsByPosition) {
  auto data = [&](const std::string& uid, const std::string& id) {
    return run(commands::attachment_data(state_, account_.id, "INBOX", uid, id));
  };
  auto pdf = data("2", "1");
  ASSERT_TRUE(pdf) << pdf.error().to_string();
  // Comparing the whole JSON text fixes the keys and their order as well as the values.
  EXPECT_EQ(pdf->dump(), R"({"name":"terms.pdf","mimeType":"application/pdf","data":"JVBERi0xLjQK"})");
  // The hidden inline image keeps position 0; "+1" is the same position as "1".
  auto image = data("2", "0");
  ASSERT_TRUE(image) << image.error().to_string();
  EXPECT_EQ((*image)["mimeType"], "image/gif");
  EXPECT_EQ((*image)["name"], "attachment");
  auto plus = data("2", "+1");
  ASSERT_TRUE(plus);
  EXPECT_EQ((*plus)["name"], "terms.pdf");
  // Covers a minus sign, stray characters on either side, the empty id and 2 to the power of 64,
  // one more than an unsigned 64-bit number holds. None of them may wrap round or be cut down to a
  // valid position.
  for (std::string bad : {"-1", "1a", " 1", "1 ", "", "18446744073709551616"}) {
    auto refused = data("2", bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().to_string(), "bad attachment id") << bad;
  }
  // Message 2 has positions 0 and 1, so 2 is the first past the end; a well-formed id gets another
  // error than a malformed one.
  auto past = data("2", "2");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().to_string(), "Attachment not found");
  auto missing = data("999", "0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Message not found");
  // A nameless calendar part is named and typed as the reader lists it.
  auto text = data("4", "0");
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ((*text)["mimeType"], "text/calendar");
  EXPECT_EQ((*text)["name"], "invite.ics");
}

// A text file attached is handed over byte for byte, as its sender's file holds it: a Latin-1
// list without a charset label lost its accented letters to U+FFFD, and a labelled one came back
// in another encoding than the file had.
TEST_F(Reading, TextAttachmentsKeepTheirBytes) {
  // 11 + 10 = 21 bytes, of which E9 and F6 are not valid UTF-8 where they stand, so any pass
  // through a text decoder would show.
  const std::string latin1 = "name;town\r\nZo\xe9;K\xf6ln\r\n";
  dovecot_->deliver("alice",
                    "Subject: files\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
                    "--m\r\nContent-Type: text/plain\r\n\r\nTwo lists.\r\n"
                    "--m\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; filename=a.csv\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n" +
                        mime::base64(latin1) +
                        "\r\n--m\r\nContent-Type: text/csv; charset=windows-1252\r\n"
                        "Content-Disposition: attachment; filename=b.csv\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\n" +
                        mime::base64(latin1) + "\r\n--m--\r\n",
                    "Trash");
  // Ids 0 and 1 are the two CSV files, the first without a charset label; the plain text part is
  // the body and takes no position.
  for (std::string id : {"0", "1"}) {
    auto file = run(commands::attachment_data(state_, account_.id, "Trash", "1", id));
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ((*file)["data"], mime::base64(latin1)) << id;
  }
  auto d = get("1", "Trash");
  ASSERT_TRUE(d) << d.error().to_string();
  ASSERT_EQ(d->attachments.size(), 2u);
  // The size is that of the 21 original bytes; as UTF-8 the two accented letters would make it 23.
  EXPECT_EQ(d->attachments[0].size, latin1.size());
  EXPECT_EQ(d->attachments[1].size, latin1.size());
}

TEST_F(Reading, CalendarInviteOfAnAttachment) {
  auto invite = run(commands::calendar_invite(state_, account_.id, "INBOX", "4", "1"));
  ASSERT_TRUE(invite) << invite.error().to_string();
  EXPECT_EQ((*invite)["title"], "Planning");
  EXPECT_EQ((*invite)["method"], "REQUEST");
  EXPECT_EQ((*invite)["cancelled"], false);
  // The PDF is no invitation, and that is a success holding null; an error is kept for a position
  // that does not exist, such as 7 below.
  auto none = run(commands::calendar_invite(state_, account_.id, "INBOX", "2", "1"));
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_TRUE(none->is_null());
  auto absent = run(commands::calendar_invite(state_, account_.id, "INBOX", "4", "7"));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().to_string(), "Attachment not found");
}

TEST_F(Reading, PrefetchLeavesOutLargeAndMissingMessages) {
  // Makes a message of exactly n bytes. n must not be less than the header's length, as the
  // unsigned subtraction would wrap. For 100 and "small" the header takes 18 bytes and the fill
  // 82.
  auto sized = [](std::size_t n, const std::string& subject) {
    std::string m = "Subject: " + subject + "\r\n\r\n";
    m += std::string(n - m.size(), 'c');
    return m;
  };
  dovecot_->deliver("alice", sized(100, "small"), "Sent");
  // The bound itself is still allowed; the next message is one byte over it.
  dovecot_->deliver("alice", sized(imap::PREFETCH_MAX_BYTES, "exact"), "Sent");
  dovecot_->deliver("alice", sized(imap::PREFETCH_MAX_BYTES + 1, "over"), "Sent");
  // UID 3 is over the bound and 999 does not exist; both are left out without an error. The others
  // come back in rising UID order, though they were asked for in falling order.
  auto details = run(commands::prefetch_messages(state_, account_.id, "Sent", {"3", "2", "1", "999"}));
  ASSERT_TRUE(details) << details.error().to_string();
  ASSERT_EQ(details->size(), 2u);
  EXPECT_EQ((*details)[0].summary.id, "1");
  EXPECT_EQ((*details)[0].summary.subject, "small");
  EXPECT_EQ((*details)[1].summary.subject, "exact");
  auto none = run(commands::prefetch_messages(state_, account_.id, "Sent", {}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // A missing folder fails the whole call, unlike a missing message.
  auto no_folder = run(commands::prefetch_messages(state_, account_.id, "Nowhere", {"1"}));
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().to_string().starts_with("IMAP error: "));
}

TEST(StrictBase64, DecoderMessages) {
  EXPECT_EQ(providers::decode_base64_strict("aGk="), "hi");
  EXPECT_EQ(providers::decode_base64_strict(""), "");
  // Symbols are reported by character code and offsets count from 0. In the first case "l" has the
  // value 37, binary 100101; before a single "=" the last two bits are unused and must be 0, so it
  // is refused, while "k" with 36 passes above. One symbol alone carries 6 bits, too few for a
  // byte.
  for (auto [in, message] :
       std::vector<std::pair<std::string, std::string>>{{"aGl=", "Invalid last symbol 108, offset 2."},
                                                        {"aG", "Invalid padding"},
                                                        {"aGk", "Invalid padding"},
                                                        {"a", "Invalid input length: 1"},
                                                        {"a!k=", "Invalid symbol 33, offset 1."}}) {
    auto r = providers::decode_base64_strict(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error().to_string(), message) << in;
  }
}

}  // namespace
