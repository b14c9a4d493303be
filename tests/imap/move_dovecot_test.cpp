// Moving and deleting against a real dovecot: one connection acts, a second one reads back what
// the server holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "imap/fake_server.hpp"  // the coroutine warning note
#include "imap/move.hpp"
#include "peers/dovecot.hpp"
#include "platform/imap/connect.hpp"

namespace asio = boost::asio;
namespace pi = platform::imap;

namespace {

// Each test gets its own fixture object and so its own server_, which is why the tests can count
// on UIDs starting at 1 in delivery order. Every helper logs in on a connection of its own, so
// what subjects() reports comes from the server and not from the state of the session that acted.
class MoveDovecot : public ::testing::Test {
protected:
  // Runs a client body on a fresh io_context until it ends.
  static void run(std::function<asio::awaitable<void>()> body) {
    asio::io_context io;
    // The body is run()'s own parameter and lives until io.run() returns. A coroutine lambda needs
    // that, because its captures stay in the lambda object and are not copied into the coroutine
    // frame. Rethrowing in the handler carries an exception out of io.run() into the test.
    asio::co_spawn(io, body(), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.run();
  }

  // A failure is recorded here by EXPECT, so callers only have to stop when they get nullopt.
  asio::awaitable<std::optional<pi::Session>> login() {
    const std::string host = "127.0.0.1";
    pi::ConnectOptions opts;
    auto c = co_await pi::connect(host, server_.imap_port, pi::Security::None, opts);
    EXPECT_TRUE(c) << (c ? "" : c.error().text);
    if (!c) co_return std::nullopt;
    const auto& u = server_.user(0);
    auto l = co_await c->session.login(u.name, u.password);
    EXPECT_TRUE(l) << (l ? "" : l.error().to_string());
    if (!l) co_return std::nullopt;
    co_return std::move(c->session);
  }

  // The Message-ID goes in as raw bytes, without any encoding, which the case beyond ASCII relies
  // on.
  static std::string message(const std::string& subject, const std::string& message_id) {
    return "From: Sender <sender@example.com>\r\nTo: alice@example.com\r\nSubject: " + subject +
           "\r\nMessage-ID: " + message_id +
           "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nHello " +
           subject + "\r\n";
  }

  // The subjects (and whether each is flagged \Deleted) in a folder, read by a fresh connection.
  std::multiset<std::string> subjects(const std::string& folder, bool* any_deleted_flag = nullptr) {
    // A multiset keeps repeated subjects apart, so a message that was duplicated by mistake makes
    // the comparison fail.
    std::multiset<std::string> out;
    run([&]() -> asio::awaitable<void> {
      auto s = co_await login();
      if (!s) co_return;
      // EXAMINE opens the folder read-only and BODY.PEEK leaves \Seen alone, so looking at the
      // result does not change it.
      auto box = co_await s->examine(folder);
      EXPECT_TRUE(box) << folder;
      // An empty folder has no range 1 to n to fetch, and the empty set is the right answer.
      if (!box || box->exists == 0) co_return;
      auto all = pi::SequenceSet::range(1, box->exists);
      const std::string items = "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])";
      auto msgs = co_await s->fetch(all, items);
      EXPECT_TRUE(msgs);
      if (!msgs) co_return;
      for (const auto& m : *msgs) {
        // The flag is only ever raised, so the caller has to start it at false.
        if (any_deleted_flag && m.has_flag("\\Deleted")) *any_deleted_flag = true;
        std::string h = m.sections.empty() ? "" : m.sections.front().data ? *m.sections.front().data : "";
        auto colon = h.find(':');
        // For "Subject: one\r\n\r\n" the colon is at 7, the text from 9 on is "one\r\n\r\n", and
        // the loop below trims it to "one".
        std::string subject = colon == std::string::npos ? h : h.substr(colon + 2);
        while (!subject.empty() && (subject.back() == '\n' || subject.back() == '\r')) subject.pop_back();
        out.insert(subject);
      }
      co_await s->logout();
    });
    return out;
  }

  // Runs `op` on a logged-in session.
  core::Result<void> act(std::function<imap::Task<void>(pi::Session&)> op) {
    // Stays in place when the login fails, so a test cannot take an operation that never ran for a
    // success.
    core::Result<void> result = core::fail(core::AppError::message("not run"));
    run([&]() -> asio::awaitable<void> {
      auto s = co_await login();
      if (!s) co_return;
      result = co_await op(*s);
      co_await s->logout();
    });
    return result;
  }

  peers::Dovecot server_;
};

TEST_F(MoveDovecot, MovedMessagesLeaveTheSourceAndArriveInTheDestination) {
  server_.deliver("alice", message("one", "<1@example.com>"));
  server_.deliver("alice", message("two", "<2@example.com>"));
  server_.deliver("alice", message("three", "<3@example.com>"));
  auto r = act([](pi::Session& s) {
    // The lambda only creates the task and returns before act() awaits it. Static storage keeps
    // the arguments valid for a task that refers to them.
    static const std::string from = "INBOX", to = "Archive";
    static const std::vector<std::string> ids{"3", "1"};
    return imap::move_messages(s, from, ids, to);
  });
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(subjects("INBOX"), (std::multiset<std::string>{"two"}));
  EXPECT_EQ(subjects("Archive"), (std::multiset<std::string>{"one", "three"}));
}

TEST_F(MoveDovecot, MovingToAMissingFolderFailsAndLeavesTheMessages) {
  server_.deliver("alice", message("one", "<1@example.com>"));
  auto r = act([](pi::Session& s) {
    static const std::string from = "INBOX", to = "Nowhere";
    static const std::vector<std::string> ids{"1"};
    return imap::move_messages(s, from, ids, to);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().imap_kind(), core::ImapKind::No) << r.error().to_string();
  EXPECT_EQ(subjects("INBOX"), (std::multiset<std::string>{"one"}));
}

TEST_F(MoveDovecot, ExpungeRemovesOnlyTheGivenMessages) {
  server_.deliver("alice", message("one", "<1@example.com>"));
  server_.deliver("alice", message("two", "<2@example.com>"));
  server_.deliver("alice", message("three", "<3@example.com>"));
  // Another client flagged "one" \Deleted without expunging it: it must survive.
  auto flagged = act([](pi::Session& s) -> imap::Task<void> {
    co_await s.select("INBOX");
    // Parentheses give one element of value 1, the UID of "one"; braces would give two elements.
    std::vector<std::uint32_t> uids(1, 1);
    auto set = *pi::SequenceSet::from_numbers(uids);
    const std::string op = "+FLAGS.SILENT (\\Deleted)";
    auto st = co_await s.uid_store(set, op);
    if (!st) co_return core::fail(imap::to_app_error(st.error()));
    co_return core::Result<void>{};
  });
  ASSERT_TRUE(flagged);
  auto r = act([](pi::Session& s) {
    static const std::string folder = "INBOX";
    static const std::vector<std::string> ids{"2"};
    return imap::expunge_uids(s, folder, ids);
  });
  ASSERT_TRUE(r) << r.error().to_string();
  // Only "one" was flagged without being expunged, so finding the flag afterwards shows that the
  // message survived with its mark intact.
  bool deleted_flag = false;
  EXPECT_EQ(subjects("INBOX", &deleted_flag), (std::multiset<std::string>{"one", "three"}));
  EXPECT_TRUE(deleted_flag);
}

TEST_F(MoveDovecot, DeletingADraftRemovesEveryTrashCopyWithItsMessageId) {
  struct Case {
    std::string name, message_id;
  } cases[] = {
      {"ASCII Message-ID", "<d1@example.com>"},
      {"Message-ID beyond ASCII (searched as a literal)", "<d\xC3\xA9-2@example.com>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.deliver("alice", message("draft", c.message_id), "Drafts");
    server_.deliver("alice", message("older save", c.message_id), "Trash");
    server_.deliver("alice", message("unrelated", "<other@example.com>"), "Trash");
    // The draft is the newest message in Drafts.
    std::string uid;
    run([&]() -> asio::awaitable<void> {
      auto s = co_await login();
      if (!s) co_return;
      auto box = co_await s->examine("Drafts");
      // UIDNEXT is above every UID given out so far, so one less is the message just delivered. It
      // cannot be a constant: both cases share one server and UIDs are not reused, so the first
      // draft is 1 and the second is 2.
      if (box && box->uid_next) uid = std::to_string(*box->uid_next - 1);
      co_await s->logout();
    });
    ASSERT_FALSE(uid.empty());
    auto r = act([&](pi::Session& s) {
      static const std::string drafts = "Drafts", trash = "Trash";
      return imap::delete_by_message_id(s, drafts, uid, trash);
    });
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(subjects("Drafts").empty());
    // The draft itself passes through Trash on its way out, so it has to be gone from there as
    // well as the older save.
    EXPECT_EQ(subjects("Trash").count("draft"), 0u);
    EXPECT_EQ(subjects("Trash").count("older save"), 0u);
    // Trash is not emptied between the cases: the second round finds the unrelated message of the
    // first one next to its own, hence 2.
    EXPECT_EQ(subjects("Trash").count("unrelated"), c.name.starts_with("ASCII") ? 1u : 2u);
  }
}

}  // namespace
