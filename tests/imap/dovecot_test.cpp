// The client against a real dovecot on loopback.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "imap/fake_server.hpp"  // for ChoppyStream-style decorators and the warning note
#include "peers/dovecot.hpp"
#include "platform/imap/connect.hpp"
#include "platform/tls/tls.hpp"

namespace asio = boost::asio;
namespace imap = platform::imap;
namespace tls = platform::tls;

namespace {

// A set of one UID (built outside co_await expressions: g++ 12 miscompiles braced lists there).
imap::SequenceSet one(std::uint32_t uid) {
  // Parentheses matter: they make one element holding `uid`, where braces would make the two
  // elements 1 and `uid`.
  std::vector<std::uint32_t> v(1, uid);
  return *imap::SequenceSet::from_numbers(v);
}

// One server serves the whole suite, so mail delivered by one test is still there for the next.
// Bob's tests therefore count from what they find, while the long mailbox test expects exactly its
// own three messages in alice's INBOX; another delivery to alice before it would break those
// counts.
class ImapDovecot : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    server_ = new peers::Dovecot();
    // The server's certificate is signed by its own CA, so a TLS login succeeds only while this
    // root is installed.
    ASSERT_TRUE(tls::add_test_root(peers::read_file(server_->ca_pem)));
  }
  static void TearDownTestSuite() {
    tls::clear_test_roots();
    delete server_;
    server_ = nullptr;
  }

  // Runs a client body on a fresh io_context until it ends.
  static void run(std::function<asio::awaitable<void>()> body) {
    asio::io_context io;
    // An exception that leaves the body is thrown again from the completion handler, so it comes
    // out of io.run() and fails the test instead of vanishing. `body` is a parameter of run() and
    // outlives io.run(), which keeps the lambda's captures alive while its coroutine is suspended.
    asio::co_spawn(io, body(), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.run();
  }

  static asio::awaitable<std::optional<imap::Session>> login(imap::Security sec, const peers::Dovecot::User& u,
                                                             const imap::ConnectOptions& opts = {}) {
    auto port = sec == imap::Security::Tls ? server_->imaps_port : server_->imap_port;
    auto c = co_await imap::connect("localhost", port, sec, opts);
    // The ASSERT macros contain a plain `return`, which a coroutine may not have. Client bodies
    // therefore use EXPECT and leave with co_return, and a caller that gets nullopt knows the
    // failure is already recorded.
    EXPECT_TRUE(c) << (c ? "" : c.error().text);
    if (!c) co_return std::nullopt;
    auto l = co_await c->session.login(u.name, u.password);
    EXPECT_TRUE(l) << (l ? "" : l.error().to_string());
    if (!l) co_return std::nullopt;
    co_return std::move(c->session);
  }

  // The subject appears again in the body after "Hello ", and the id becomes the Message-ID. Later
  // tests fetch the first five body bytes and search by both values, so changing this layout
  // changes what they must expect.
  static std::string message(const std::string& subject, const std::string& id) {
    return "From: Sender <sender@example.com>\r\nTo: alice@example.com\r\nSubject: " + subject + "\r\nMessage-ID: <" +
           id +
           "@example.com>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello " +
           subject + "\r\n";
  }

  static peers::Dovecot* server_;
};
peers::Dovecot* ImapDovecot::server_ = nullptr;

TEST_F(ImapDovecot, LogsInOverEachTransportAndRejectsBadPasswords) {
  struct Case {
    imap::Security security;
    const char* host;
    bool good_password;
  } cases[] = {
      {imap::Security::None, "127.0.0.1", true},      {imap::Security::Starttls, "localhost", true},
      {imap::Security::Tls, "localhost", true},       {imap::Security::Tls, "127.0.0.1", true},
      {imap::Security::Starttls, "localhost", false},
  };
  for (const auto& c : cases) {
    // Capturing the loop variable by reference is fine here because run() blocks until the
    // coroutine has ended.
    run([&]() -> asio::awaitable<void> {
      auto port = c.security == imap::Security::Tls ? server_->imaps_port : server_->imap_port;
      std::string host = c.host;
      imap::ConnectOptions opts;
      auto conn = co_await imap::connect(host, port, c.security, opts);
      EXPECT_TRUE(conn) << c.host << ": " << (conn ? "" : conn.error().text);
      if (!conn) co_return;
      EXPECT_EQ(conn->greeting.status, imap::Status::Ok);
      const auto& u = server_->user(1);  // the password holds a space and double quotes
      std::string password = c.good_password ? u.password : "wrong";
      auto l = co_await conn->session.login(u.name, password);
      EXPECT_EQ(l.has_value(), c.good_password);
      if (!l) {
        // A refused login has to arrive as the server's NO answer, not as a lost connection or a
        // parse error.
        EXPECT_EQ(l.error().kind, imap::ErrorKind::No);
        EXPECT_NE(l.error().text.find("[AUTHENTICATIONFAILED]"), std::string::npos) << l.error().text;
      } else {
        EXPECT_TRUE(conn->session.has_capability("IDLE"));
        auto out = co_await conn->session.logout();
        EXPECT_TRUE(out);
      }
    });
  }
}

// dovecot's oauth2 passdb asks a loopback HTTPS fake of the token-information endpoint.
TEST_F(ImapDovecot, Xoauth2WithGoodAndBadTokens) {
  struct Case {
    const char* token;
    // Each case logs in as alice, so only the token decides the outcome.
    bool ok;
  } cases[] = {{"token-alice", true}, {"token-bob", false}, {"expired", false}};
  for (const auto& c : cases) {
    run([&]() -> asio::awaitable<void> {
      imap::ConnectOptions opts;
      auto conn = co_await imap::connect("localhost", server_->imaps_port, imap::Security::Tls, opts);
      EXPECT_TRUE(conn);
      if (!conn) co_return;
      int round = 0;
      std::string token = c.token;
      auto respond = [&](std::string_view) -> imap::Result<std::string> {
        // The first challenge gets the token and any later one an empty string. `round` thus
        // counts the calls: a refused token must end at 2, since the server sends its error as a
        // second challenge and gives its final NO only after a reply to it.
        return round++ == 0 ? imap::xoauth2_payload("alice", token) : std::string();
      };
      auto r = co_await conn->session.authenticate("XOAUTH2", respond);
      EXPECT_EQ(r.has_value(), c.ok) << c.token;
      if (!r) {
        EXPECT_EQ(r.error().kind, imap::ErrorKind::No);
        EXPECT_NE(r.error().text.find("AUTHENTICATIONFAILED"), std::string::npos) << r.error().text;
        EXPECT_EQ(round, 2);  // the error challenge was answered with an empty line
      } else {
        // Selecting a mailbox shows that the session really is logged in, as IMAP permits SELECT
        // only then.
        auto box = co_await conn->session.select("INBOX");
        EXPECT_TRUE(box);
      }
    });
  }
}

TEST_F(ImapDovecot, TlsVerificationRefusesTheWrongNameAndUnknownRoots) {
  run([&]() -> asio::awaitable<void> {
    auto wrong = co_await imap::connect("127.0.0.2", server_->imaps_port, imap::Security::Tls, {});
    EXPECT_FALSE(wrong);  // nothing listens there, or the name does not match
    auto bad_name = co_await imap::connect("not a host", server_->imaps_port, imap::Security::Tls, {});
    EXPECT_TRUE(!bad_name && bad_name.error().stage == imap::ConnectError::Stage::InvalidName);
  });
  // With the root gone, the same host and ports that work in the other tests must fail, and in the
  // TLS stage in particular, for direct TLS as well as after STARTTLS.
  tls::clear_test_roots();
  run([&]() -> asio::awaitable<void> {
    const std::array<imap::Security, 2> both{imap::Security::Tls, imap::Security::Starttls};
    for (auto sec : both) {
      auto port = sec == imap::Security::Tls ? server_->imaps_port : server_->imap_port;
      auto c = co_await imap::connect("localhost", port, sec, {});
      EXPECT_FALSE(c);
      if (!c) {
        EXPECT_EQ(c.error().stage, imap::ConnectError::Stage::Tls) << c.error().text;
      }
    }
  });
  // Puts back the root that SetUpTestSuite installed; without it each later TLS login in the suite
  // would fail.
  ASSERT_TRUE(tls::add_test_root(peers::read_file(server_->ca_pem)));
}

TEST_F(ImapDovecot, ListSelectFetchStoreSearchMoveAppend) {
  // Delivered before the client connects, so the three messages are already counted when INBOX is
  // selected.
  for (int i = 1; i <= 3; ++i)
    server_->deliver("alice", message("Note " + std::to_string(i), "note" + std::to_string(i)));
  run([&]() -> asio::awaitable<void> {
    auto s = co_await login(imap::Security::Tls, server_->user(0));
    if (!s) co_return;

    auto folders = co_await s->list("", "*");
    EXPECT_TRUE(folders);
    if (folders) {
      // Keeps the last attribute of each folder that does not speak of children. A folder that is
      // not listed yields an empty string from operator[] below, so the comparison fails without a
      // crash.
      std::map<std::string, std::string> use;
      for (const auto& f : *folders)
        for (const auto& a : f.attributes)
          if (a != "\\HasNoChildren" && a != "\\HasChildren") use[f.name] = a;
      EXPECT_EQ(use["Sent"], "\\Sent");
      EXPECT_EQ(use["Drafts"], "\\Drafts");
      EXPECT_EQ(use["Trash"], "\\Trash");
      EXPECT_EQ(use["Junk"], "\\Junk");
      EXPECT_EQ(use["Archive"], "\\Archive");
      EXPECT_EQ(folders->front().delimiter, "/");
    }

    auto box = co_await s->select("INBOX");
    EXPECT_TRUE(box);
    if (!box) co_return;
    EXPECT_EQ(box->exists, 3u);
    EXPECT_TRUE(box->uid_validity.has_value());
    EXPECT_TRUE(box->uid_next.has_value());

    // BODY.PEEK reads the header without setting \Seen, which the flag check in the loop relies
    // on; a plain BODY fetch would mark the messages as read.
    auto page = co_await s->fetch(imap::SequenceSet::range(1, box->exists),
                                  "(UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER])");
    EXPECT_TRUE(page && page->size() == 3);
    if (!page || page->size() != 3) co_return;
    // Filled in page order, so uids[0], uids[1] and uids[2] stand for Note 1, Note 2 and Note 3
    // from here on. Sequence numbers would shift once messages are moved or expunged; UIDs do not.
    std::vector<std::uint32_t> uids;
    for (const auto& m : *page) {
      EXPECT_TRUE(m.uid && m.internal_date && m.size && m.envelope && m.body_structure && m.header());
      EXPECT_FALSE(m.has_flag("\\Seen"));
      uids.push_back(*m.uid);
    }
    EXPECT_EQ((*page)[0].envelope->subject, "Note 1");
    EXPECT_EQ((*page)[0].body_structure->kind, imap::BodyPart::Kind::Text);
    EXPECT_NE((*page)[0].header()->find("Subject: Note 1\r\n"), std::string::npos);

    auto first = one(uids[0]);
    // <0.5> asks for five bytes from offset 0 of part 1, whose text is "Hello Note 1", so exactly
    // "Hello" comes back.
    auto part = co_await s->uid_fetch(first, "(UID BODY.PEEK[1]<0.5>)");
    EXPECT_TRUE(part && part->size() == 1 && (*part)[0].body("1") && (*part)[0].body("1")->data == "Hello");

    // flags: \Seen and a colour keyword on, then \Seen off again
    auto stored = co_await s->uid_store(first, "+FLAGS.SILENT (\\Seen \\Flagged $MailFlagBit1)");
    EXPECT_TRUE(stored);
    auto flags = co_await s->uid_fetch(first, "(UID FLAGS)");
    EXPECT_TRUE(flags && flags->size() == 1 && (*flags)[0].has_flag("\\Seen") && (*flags)[0].has_flag("$MailFlagBit1"));
    auto unseen = co_await s->uid_store(first, "-FLAGS.SILENT (\\Seen)");
    EXPECT_TRUE(unseen);

    auto hits = co_await s->uid_search("HEADER Message-ID " + imap::quote("<note2@example.com>").value());
    EXPECT_TRUE(hits && *hits == std::vector<std::uint32_t>{uids[1]});
    auto text = co_await s->uid_search("TEXT " + imap::quote("Note 3").value());
    EXPECT_TRUE(text && *text == std::vector<std::uint32_t>{uids[2]});

    // move one to Archive (MOVE), copy one to Trash and expunge it by UID
    auto moved = co_await s->uid_move(one(uids[1]), "Archive");
    EXPECT_TRUE(moved);
    EXPECT_TRUE(moved && moved->has_value());
    auto third = one(uids[2]);
    auto copied = co_await s->uid_copy(third, "Trash");
    EXPECT_TRUE(copied && copied->has_value());
    // UID EXPUNGE removes only messages that are marked \Deleted and also in the given set, so the
    // mark has to come first.
    auto del = co_await s->uid_store(third, "+FLAGS.SILENT (\\Deleted)");
    EXPECT_TRUE(del);
    auto gone = co_await s->uid_expunge(third);
    EXPECT_TRUE(gone && gone->size() == 1);
    // A failed SELECT leaves no mailbox selected. The STATUS commands that follow name their
    // mailbox themselves and need none.
    auto missing = co_await s->select("No Such Folder");
    EXPECT_TRUE(!missing && missing.error().kind == imap::ErrorKind::No);

    auto st = co_await s->status("INBOX", "(MESSAGES UNSEEN UIDNEXT)");
    // Of three messages one was moved and one expunged, which leaves Note 1.
    EXPECT_TRUE(st && st->get("MESSAGES") == 1u);
    auto archive = co_await s->status("Archive", "(MESSAGES)");
    EXPECT_TRUE(archive && archive->get("MESSAGES") == 1u);

    // a draft: APPEND with flags and a literal, found again by its Message-ID
    std::string draft = message("Draft", "draft1");
    std::vector<std::string> draft_flags{"\\Draft", "\\Seen"};
    auto appended = co_await s->append("Drafts", draft_flags, std::nullopt, draft);
    EXPECT_TRUE(appended && appended->has_value());
    auto drafts = co_await s->select("Drafts");
    EXPECT_TRUE(drafts && drafts->exists == 1);
    auto found = co_await s->uid_search("HEADER Message-ID " + imap::quote("<draft1@example.com>").value());
    // The UID the server reported for the APPEND must be the one the search finds. The earlier
    // operands guard the dereferences, so a failed step is reported rather than read through.
    EXPECT_TRUE(found && appended && *appended && found->size() == 1 &&
                std::to_string(found->front()) == (*appended)->uids);
    // Falls back to UID 1 when the search found nothing, so the test goes on to a failed
    // expectation instead of calling front() on an empty list. The empty section in BODY.PEEK[] is
    // the whole message, which must match the draft byte for byte.
    auto body = co_await s->uid_fetch(one(found && !found->empty() ? found->front() : 1), "(UID FLAGS BODY.PEEK[])");
    EXPECT_TRUE(body && body->size() == 1 && (*body)[0].body("") && *(*body)[0].body("")->data == draft &&
                (*body)[0].has_flag("\\Draft"));

    // CREATE, a raw SUBSCRIBE, a NO for a second CREATE, EXAMINE, STORE + EXPUNGE of a whole folder
    std::string name = imap::encode_mailbox_name("Entw\xc3\xbcrfe & Co").value();
    auto created = co_await s->create(name);
    EXPECT_TRUE(created);
    auto again = co_await s->create(name);
    EXPECT_TRUE(!again && again.error().kind == imap::ErrorKind::No);
    auto sub = co_await s->command("SUBSCRIBE " + imap::quote(name).value());
    EXPECT_TRUE(sub);
    auto listed = co_await s->list("", name);
    EXPECT_TRUE(listed && listed->size() == 1 &&
                imap::decode_mailbox_name((*listed)[0].name).value_or("") == "Entw\xc3\xbcrfe & Co");
    auto ro = co_await s->examine("Archive");
    EXPECT_TRUE(ro && ro->read_only && ro->exists == 1);
    auto trash = co_await s->select("Trash");
    EXPECT_TRUE(trash && trash->exists == 1);
    // Works on sequence numbers in the selected Trash, where the copy of Note 3 is the only
    // message; the plain EXPUNGE after it then reports one removal.
    auto all = co_await s->store(*imap::SequenceSet::parse("1:*"), "+FLAGS.SILENT (\\Deleted)");
    EXPECT_TRUE(all);
    auto emptied = co_await s->expunge();
    EXPECT_TRUE(emptied && emptied->size() == 1);
    auto nop = co_await s->noop();
    EXPECT_TRUE(nop);
    auto out = co_await s->logout();
    EXPECT_TRUE(out);
  });
}

// Calls a hook once the client has written a command that contains `marker`.
class WriteHook final : public imap::ByteStream {
public:
  WriteHook(std::unique_ptr<ByteStream> inner, std::string marker, std::function<void()> hook)
      : inner_(std::move(inner)), marker_(std::move(marker)), hook_(std::move(hook)) {}
  asio::any_io_executor get_executor() override { return inner_->get_executor(); }
  asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(std::span<char> buf) override {
    return inner_->read_some(buf);
  }
  asio::awaitable<boost::system::error_code> write_all(std::string_view d) override {
    auto ec = co_await inner_->write_all(d);
    // Runs after a successful write but before the client gets control back. The exchange empties
    // `hook_` before the call, so it fires at most once. The marker is looked for within a single
    // write, so one split over two writes would be missed.
    if (!ec && hook_ && d.find(marker_) != std::string_view::npos) std::exchange(hook_, nullptr)();
    co_return ec;
  }
  void close() override { inner_->close(); }
  void shut_down() override { inner_->shut_down(); }

private:
  std::unique_ptr<ByteStream> inner_;
  std::string marker_;
  std::function<void()> hook_;
};

TEST_F(ImapDovecot, IdleSeesANewDelivery) {
  run([&]() -> asio::awaitable<void> {
    // Connects by hand instead of through login(), because the stream has to be wrapped before the
    // session takes it.
    auto sock = co_await imap::tcp_connect("127.0.0.1", server_->imap_port);
    EXPECT_TRUE(sock);
    if (!sock) co_return;
    // the delivery happens after the client has sent IDLE
    imap::Session s(std::make_unique<WriteHook>(imap::make_stream(std::move(*sock)), " IDLE\r\n",
                                                [&] { server_->deliver("bob", message("Ping", "ping1")); }));
    // A session built directly on a stream has not read the server's greeting yet, so this must
    // come before the login.
    auto g = co_await s.read_greeting();
    EXPECT_TRUE(g);
    auto l = co_await s.login(server_->user(1).name, server_->user(1).password);
    EXPECT_TRUE(l);
    auto box = co_await s.select("INBOX");
    EXPECT_TRUE(box);
    // Bob's mailbox may hold mail from other tests, so the new delivery is recognised as this
    // count plus one.
    std::uint32_t before = box ? box->exists : 0;
    // waits at most a minute: a broken IDLE fails the test instead of hanging it
    auto news = co_await s.idle(std::chrono::seconds(60));
    EXPECT_TRUE(news);
    if (!news) co_return;
    EXPECT_FALSE(news->timed_out);
    bool saw_exists = false;
    // Other updates may arrive along with the new count, so one matching EXISTS anywhere in the
    // list is enough.
    for (const auto& u : news->updates)
      if (auto* e = std::get_if<imap::Exists>(&u); e && e->count == before + 1) saw_exists = true;
    EXPECT_TRUE(saw_exists);
    // the session goes on normally after DONE
    auto nop = co_await s.noop();
    EXPECT_TRUE(nop);
  });
}

// A message whose MIME parts nest a few hundred levels: dovecot describes it as deep as it goes,
// and the page of messages around it still arrives whole.
TEST_F(ImapDovecot, DeeplyNestedMessageLeavesItsPageWhole) {
  std::string body = "Content-Type: text/plain\r\n\r\nbottom\r\n";
  // Builds from the inside out: each round wraps the text so far in another multipart, 301 in all,
  // with b0 outermost. Each level needs its own boundary, or an inner delimiter would end an outer
  // part.
  for (int k = 300; k >= 0; --k) {
    std::string b = "b" + std::to_string(k);
    body =
        "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n" + body + "\r\n--" + b + "--\r\n";
  }
  server_->deliver("bob", message("Before", "deep-before"));
  // No blank line follows MIME-Version, because `body` starts with the outermost Content-Type
  // header and brings the blank line that ends the header block.
  server_->deliver("bob", "From: Sender <sender@example.com>\r\nSubject: Deep\r\nMIME-Version: 1.0\r\n" + body);
  server_->deliver("bob", message("After", "deep-after"));
  run([&]() -> asio::awaitable<void> {
    auto s = co_await login(imap::Security::None, server_->user(1));
    if (!s) co_return;
    auto box = co_await s->select("INBOX");
    EXPECT_TRUE(box);
    if (!box) co_return;
    auto page = co_await s->fetch(imap::SequenceSet::range(1, box->exists), "(UID ENVELOPE BODYSTRUCTURE)");
    EXPECT_TRUE(page) << (page ? "" : page.error().to_string());
    if (!page) co_return;
    // Compares with the mailbox count, not with 3, since earlier tests may have left mail here; no
    // message may drop out because of its deep neighbour.
    EXPECT_EQ(page->size(), box->exists);
    std::map<std::string, std::size_t> depth;
    for (const auto& m : *page) {
      // A message skipped here leaves its depth at 0, so the checks below fail if one of the three
      // could not be read.
      if (!m.envelope || !m.envelope->subject || !m.body_structure) continue;
      std::size_t d = 1;
      // Follows the first child down to a part without children: plain text counts 1, and text
      // inside one multipart counts 2.
      for (const auto* p = &*m.body_structure; !p->children.empty(); p = &p->children[0]) ++d;
      depth[*m.envelope->subject] = d;
    }
    EXPECT_EQ(depth["Before"], 1u);
    EXPECT_EQ(depth["After"], 1u);
    EXPECT_GT(depth["Deep"], 64u);  // deeper than the client once refused
  });
}

TEST_F(ImapDovecot, ReadLimitLeavesAnIdleSessionAlone) {
  // Shared with the connection options so that the flag can still be read after run() has ended
  // and the session is gone. A normal login, NOOP and LOGOUT must leave it false.
  auto broken = std::make_shared<std::atomic<bool>>(false);
  run([&]() -> asio::awaitable<void> {
    imap::ConnectOptions opts{std::chrono::seconds(60), broken};
    auto s = co_await login(imap::Security::Starttls, server_->user(0), opts);
    if (!s) co_return;
    auto nop = co_await s->noop();
    EXPECT_TRUE(nop);
    auto out = co_await s->logout();
    EXPECT_TRUE(out);
  });
  EXPECT_FALSE(broken->load());
}

}  // namespace
