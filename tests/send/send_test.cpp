// send_message for IMAP accounts against real peers on loopback: aiosmtpd receives the message,
// dovecot keeps the sent copy, gnome-keyring holds the password. The sent-copy retry runs against
// a scripted IMAP server, since dovecot cannot be made to drop a connection mid-APPEND.

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

#include "commands/send_message.hpp"
#include "core/app_state.hpp"
#include "credentials/credentials.hpp"
#include "imap/connect.hpp"
#include "imap/service.hpp"
#include "peers/dovecot.hpp"
#include "peers/smtp.hpp"
#include "platform/tls/tls.hpp"
#include "providers/harness.hpp"
#include "providers/provider.hpp"

namespace {

using core::EmailAddress;
using core::OutgoingMessage;
using harness::run;

std::string unique_id(const char* stem) {
  static std::atomic<int> n{0};
  return std::string("send-test-") + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

class SendMessage : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dovecot_ = new peers::Dovecot();
    smtp_ = new peers::SmtpServer();
    ASSERT_TRUE(platform::tls::add_test_root(peers::read_file(dovecot_->ca_pem)));
    ASSERT_TRUE(platform::tls::add_test_root(smtp_->ca_pem()));
  }
  static void TearDownTestSuite() {
    delete smtp_;
    delete dovecot_;
  }
  void TearDown() override {
    for (const auto& id : stored_) credentials::delete_entry(id);
  }

  // An account of dovecot's alice whose SMTP server is the aiosmtpd peer; the password stored.
  core::AccountConfig account(const char* stem, std::string password = "alice-secret") {
    auto a = harness::account(unique_id(stem), core::ProviderKind::Imap, "127.0.0.1", dovecot_->imaps_port,
                              core::Security::Tls);
    a.email = "alice@example.org";
    a.username = "alice";
    a.display_name = "Alice Example";
    a.smtp = core::ServerConfig{"127.0.0.1", smtp_->port("tls"), core::Security::Tls};
    a.aliases = {EmailAddress{" ", "alias@example.org"}, EmailAddress{"Named Alias", "named@example.org"}};
    EXPECT_TRUE(credentials::store(a.id, password));
    stored_.push_back(a.id);
    return a;
  }

  static OutgoingMessage message(std::optional<std::string> from = std::nullopt) {
    OutgoingMessage m;
    if (from) m.from = EmailAddress{"Whoever", *from};
    m.to = {EmailAddress{"Bob", "bob@example.org"}};
    m.bcc = {EmailAddress{std::nullopt, "hidden@example.org"}};
    m.subject = "Quarterly numbers";
    m.text = "Hello Bob,\r\n.see attached\r\n";
    return m;
  }

  // Every message in the folder as (bytes, seen), read over a fresh IMAP connection.
  static std::vector<std::pair<std::string, bool>> folder(const core::AccountConfig& a, const std::string& name) {
    providers::ImapProvider provider(a);
    auto session = run(imap::test_login(provider, std::nullopt));
    EXPECT_TRUE(session) << session.error().to_string();
    std::vector<std::pair<std::string, bool>> out;
    if (!session) return out;
    auto box = run(session->examine(name));
    EXPECT_TRUE(box);
    if (!box || box->exists == 0) return out;
    auto all = platform::imap::SequenceSet::parse("1:*");
    auto got = run(session->uid_fetch(*all, "(FLAGS BODY.PEEK[])"));
    EXPECT_TRUE(got);
    if (!got) return out;
    for (const auto& m : *got) {
      auto* body = m.body("");
      out.emplace_back(body && body->data ? *body->data : "", m.has_flag("\\Seen"));
    }
    return out;
  }

  static std::unique_ptr<core::AppState> state_with(const core::AccountConfig& a) {
    auto s = std::make_unique<core::AppState>();
    s->accounts.push_back(a);
    return s;
  }

  static peers::Dovecot* dovecot_;
  static peers::SmtpServer* smtp_;
  std::vector<std::string> stored_;
};

peers::Dovecot* SendMessage::dovecot_ = nullptr;
peers::SmtpServer* SendMessage::smtp_ = nullptr;

std::string header(const std::string& message, const std::string& name) {
  std::string bytes = "\r\n" + message.substr(0, message.find("\r\n\r\n"));
  auto at = bytes.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 4;
  return bytes.substr(at, bytes.find("\r\n", at) - at);
}

}  // namespace

TEST_F(SendMessage, TheSentCopyHoldsTheBytesTheServerReceived) {
  auto a = account("copy");
  auto state_ptr = state_with(a);
  auto& state = *state_ptr;
  // A NUL pasted into the text must reach the recipient and the copy alike, never raw.
  const std::string texts[] = {message().text, std::string("Hello Bob,\r\nnul\0byte\r\n", 22)};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto m = message();
    m.text = text;
    auto before = folder(a, "Sent").size();
    auto sent = run(commands::send_message(state, a.id, m, std::string("Sent")));
    ASSERT_TRUE(sent) << sent.error().to_string();

    auto mail = smtp_->delivered().back();
    EXPECT_EQ(mail.from, "alice@example.org");
    EXPECT_EQ(mail.to, (std::vector<std::string>{"bob@example.org", "hidden@example.org"}));
    EXPECT_EQ(mail.mechanism, "PLAIN");
    EXPECT_EQ(header(mail.bytes, "Bcc"), "");  // Bcc only in the envelope
    EXPECT_EQ(mail.bytes.find('\0'), std::string::npos);
    auto copies = folder(a, "Sent");
    ASSERT_EQ(copies.size(), before + 1);
    EXPECT_EQ(copies.back().first, mail.bytes);
    EXPECT_TRUE(copies.back().second);
  }
}

TEST_F(SendMessage, TheFromAddressFollowsTheAccountsOwnAddresses) {
  struct Row {
    const char* name;
    std::optional<std::string> from;
    const char* expected_from;
    const char* expected_reply_to;
  };
  const Row rows[] = {
      {"no From", std::nullopt, "\"Alice Example\" <alice@example.org>", ""},
      {"own address in other case", "ALICE@Example.org", "\"Alice Example\" <alice@example.org>", ""},
      {"alias with a blank name", "Alias@example.org", "\"Alice Example\" <alias@example.org>",
       "\"Alice Example\" <alias@example.org>"},
      {"alias with a name", "named@example.org", "\"Named Alias\" <named@example.org>",
       "\"Named Alias\" <named@example.org>"},
  };
  auto a = account("from");
  auto state_ptr = state_with(a);
  auto& state = *state_ptr;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto sent = run(commands::send_message(state, a.id, message(row.from), std::nullopt));
    ASSERT_TRUE(sent) << sent.error().to_string();
    auto mail = smtp_->delivered().back();
    EXPECT_EQ(header(mail.bytes, "From"), row.expected_from);
    EXPECT_EQ(header(mail.bytes, "Reply-To"), row.expected_reply_to);
  }
}

TEST_F(SendMessage, RefusalsSendNothing) {
  auto a = account("refused");
  auto no_smtp = account("nosmtp");
  no_smtp.smtp.reset();
  auto wrong_password = account("wrongpw", "not-the-password");
  auto smtp_down = account("down");
  smtp_down.smtp->port = 1;  // nothing listens there
  core::AppState state;
  state.accounts = {a, no_smtp, wrong_password, smtp_down};

  struct Row {
    const char* name;
    std::string account;
    std::optional<std::string> from;
    std::string expected;  // the whole answer, or its beginning when it ends with "…"
    std::optional<std::string> also_to = std::nullopt;
  };
  const Row rows[] = {
      {"From not among the account's addresses", a.id, "mallory@example.org",
       "mallory@example.org isn't one of this account's addresses"},
      {"unknown account", "no-such-account", "mallory@example.org", "Account not found: no-such-account"},
      {"no SMTP server", no_smtp.id, std::nullopt, "SMTP server not configured"},
      {"wrong password", wrong_password.id, std::nullopt, "SMTP: Login denied (server said: 535…"},
      // Said as the account form says it, not in the transfer library's words.
      {"SMTP server down", smtp_down.id, std::nullopt,
       "SMTP: Couldn't connect to the SMTP server 127.0.0.1 on port 1. Check the server name and the port."},
      // Refused once the data has gone: the server was reached, and its refusal is what it said.
      {"message refused after its data", a.id, std::nullopt,
       "SMTP: Weird server reply (server said: 554 5.7.1 Message refused)", "refuse-data@example.org"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto before = smtp_->delivered().size();
    auto m = message(row.from);
    if (row.also_to) m.to.push_back(EmailAddress{std::nullopt, *row.also_to});
    auto sent = run(commands::send_message(state, row.account, m, std::string("Sent")));
    ASSERT_FALSE(sent);
    auto text = sent.error().to_string();
    if (row.expected.ends_with("…"))
      EXPECT_TRUE(text.starts_with(row.expected.substr(0, row.expected.size() - std::string("…").size()))) << text;
    else
      EXPECT_EQ(text, row.expected);
    EXPECT_EQ(smtp_->delivered().size(), before);
  }
}

TEST_F(SendMessage, AFailedCopyIsLoggedAndTheSendStillSucceeds) {
  auto a = account("nofolder");
  auto state_ptr = state_with(a);
  auto& state = *state_ptr;
  auto before = smtp_->delivered().size();
  testing::internal::CaptureStderr();
  auto sent = run(commands::send_message(state, a.id, message(), std::string("No Such Folder")));
  auto log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(smtp_->delivered().size(), before + 1);
  EXPECT_TRUE(log.starts_with("[send] alice@example.org: couldn't file a copy in No Such Folder: IMAP error: ")) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST(SentCopyHosts, WholeLabelsWithoutRegardToCase) {
  const std::pair<const char*, bool> rows[] = {
      {"smtp.gmail.com", true},     {"smtp.googlemail.com", true},
      {"SMTP.Office365.com", true}, {"smtp-mail.outlook.com", true},
      {"gmail.com", true},          {"smtp.gmail.com.", true},
      {"notgmail.com", false},      {"gmail.com.evil.example", false},
      {"smtp.mail.me.com", false},  {"", false},
  };
  for (auto [host, skips] : rows) EXPECT_EQ(imap::skips_sent_copy(host), skips) << host;
}

// The first APPEND reaches the server but the connection drops before its answer; the retry
// finds the copy by its Message-ID and files no second one.
TEST_F(SendMessage, ARetriedCopyIsNotFiledTwice) {
  using fake::C;
  using fake::Close;
  using fake::L;
  using fake::S;
  auto a = account("retry");
  auto login = std::vector<fake::Step>{S("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n"),
                                       C("a1 LOGIN \"alice\" \"alice-secret\"\r\n"), S("a1 OK done\r\n")};
  // The message (and so its literal's length and Message-ID) is built inside the command: the
  // script takes the APPEND line up to its literal and hangs up before the continuation.
  harness::Scripts scripts;
  auto first = login;
  first.push_back(C("a2 APPEND \"Sent\" (\\Seen) {"));
  first.push_back(Close());
  scripts.push_back(first);
  auto second = login;
  second.push_back(C("a2 EXAMINE \"Sent\"\r\n"));
  second.push_back(S("* 1 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\na2 OK [READ-ONLY] done\r\n"));
  second.push_back(L());  // UID SEARCH HEADER Message-ID "<...>"
  second.push_back(S("* SEARCH 1\r\na3 OK done\r\n"));
  scripts.push_back(second);
  harness::ScriptedServer imap_server(scripts);
  a.imap = core::ServerConfig{"127.0.0.1", imap_server.port, core::Security::None};
  {
    auto state_ptr = state_with(a);
    auto& state = *state_ptr;
    testing::internal::CaptureStderr();
    auto sent = run(commands::send_message(state, a.id, message(), std::string("Sent")));
    auto log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sent) << sent.error().to_string();
    EXPECT_EQ(log, "");
  }  // the provider and its session go, so the server sees the end of the connection
  auto t = imap_server.transcript(1);
  EXPECT_EQ(t.mismatch, "");  // anything after the SEARCH (a second APPEND) would be a mismatch
  EXPECT_NE(t.client_sent.find("a3 UID SEARCH HEADER Message-ID \"<"), std::string::npos) << t.client_sent;
  EXPECT_EQ(imap_server.accepted(), 2u);
}
