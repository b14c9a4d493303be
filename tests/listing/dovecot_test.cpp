// Message and folder listing against a real dovecot on loopback: a filled INBOX listed in full,
// then refreshed from its cached first page after another connection delivered, flagged and
// expunged; the page arithmetic as one table; folders with roles, a nested tree and non-ASCII
// names. Sessions log in with the password given here, so no keyring is needed.

#include <gtest/gtest.h>

#include "imap/folders.hpp"
#include "imap/listing.hpp"
#include "peers/dovecot.hpp"
#include "platform/imap/encoding.hpp"
#include "providers/harness.hpp"

namespace {

using cache::Folder;
using cache::FolderRole;
using cache::MessagePage;
using harness::run;
using platform::imap::Session;
namespace asio = boost::asio;

std::string message(int i) {
  char date[64];
  std::snprintf(date, sizeof date, "Mon, %d Jan 2024 10:00:00 +0100", 1 + i % 28);
  std::string m = "From: Sender " + std::to_string(i) + " <sender" + std::to_string(i) + "@example.org>\r\n" +
                  "To: Alice <alice@example.com>\r\nSubject: Message " + std::to_string(i) + "\r\nDate: " + date +
                  "\r\nMessage-ID: <m" + std::to_string(i) + "@example.org>\r\nMIME-Version: 1.0\r\n";
  if (i % 3 == 0) {
    m += "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/html; "
         "charset=utf-8\r\n\r\n<p>Hello <b>html</b> " +
         std::to_string(i) + "</p>\r\n--b--\r\n";
  } else {
    m += "Content-Type: text/plain; charset=utf-8\r\n\r\nHello plain " + std::to_string(i) + "\r\n";
  }
  return m;
}

std::vector<std::string> ids(const MessagePage& p) {
  std::vector<std::string> out;
  for (const auto& m : p.messages) out.push_back(m.id);
  return out;
}

std::vector<std::string> uid_range(int high, int low) {
  std::vector<std::string> out;
  for (int u = high; u >= low; --u) out.push_back(std::to_string(u));
  return out;
}

// A server of its own for every test, so that no test sees another's mail.
class DovecotListing : public ::testing::Test {
protected:
  void SetUp() override { server_ = std::make_unique<peers::Dovecot>(); }

  void fill(int n, const std::string& folder = "") {
    for (int i = 1; i <= n; ++i) server_->deliver("alice", message(i), folder);
  }

  // A logged-in session of alice.
  std::unique_ptr<imap::Connection> connect() {
    auto account =
        harness::account("listing", core::ProviderKind::Imap, "127.0.0.1", server_->imap_port, core::Security::None);
    account.email = server_->user(0).name;
    provider_ = std::make_unique<providers::ImapProvider>(std::move(account), harness::fast_timings());
    auto c = run(imap::connect(*provider_, std::chrono::seconds(30), server_->user(0).password));
    EXPECT_TRUE(c) << c.error().to_string();
    if (!c) return nullptr;
    return std::make_unique<imap::Connection>(std::move(*c));
  }

  core::Result<MessagePage> list(Session& s, std::string folder, std::uint32_t offset, std::uint32_t limit,
                                 std::optional<MessagePage> cached = std::nullopt) {
    return run(imap::list_messages(s, std::move(folder), offset, limit, std::move(cached)));
  }

  // A command on the second connection, which must succeed.
  void on(Session& s, std::string command) {
    auto c = run([&]() -> asio::awaitable<bool> {
      auto r = co_await s.command(command);
      co_return r && r->status.status == platform::imap::Status::Ok;
    }());
    ASSERT_TRUE(c) << command;
  }

  std::unique_ptr<peers::Dovecot> server_;
  std::unique_ptr<providers::ImapProvider> provider_;
};

TEST_F(DovecotListing, AFilledInboxInFullThenRefreshedFromItsCachedPage) {
  fill(12);
  auto reader = connect();
  ASSERT_TRUE(reader);
  auto first = list(reader->session, "INBOX", 0, 5);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(ids(*first), uid_range(12, 8));
  EXPECT_EQ(first->total, 12u);
  EXPECT_TRUE(first->has_more);
  ASSERT_TRUE(first->sync);
  ASSERT_TRUE(first->sync->uid_validity);
  EXPECT_EQ(first->sync->uid_next, 13u);
  const auto& top = first->messages[0];
  EXPECT_EQ(top.subject, "Message 12");
  EXPECT_EQ(top.from, (cache::EmailAddress{"Sender 12", "sender12@example.org"}));
  EXPECT_EQ(top.preview, "Hello html 12");
  EXPECT_EQ(top.date, "2024-01-13T10:00:00+01:00");
  EXPECT_TRUE(top.unread);
  EXPECT_EQ(first->messages[1].preview, "Hello plain 11");

  // Another client reads 10, flags 9 orange, expunges 11 and two messages arrive.
  auto writer = connect();
  ASSERT_TRUE(writer);
  on(writer->session, "SELECT \"INBOX\"");
  on(writer->session, "UID STORE 10 +FLAGS (\\Seen)");
  on(writer->session, "UID STORE 9 +FLAGS ($MailFlagBit0 \\Flagged)");
  on(writer->session, "UID STORE 11 +FLAGS (\\Deleted)");
  on(writer->session, "EXPUNGE");
  server_->deliver("alice", message(13));
  server_->deliver("alice", message(14));

  // The cached summaries are reused as they are: a mark shows which ones were not fetched again.
  MessagePage cached = *first;
  for (auto& m : cached.messages) m.subject = "cached " + m.id;
  auto second = list(reader->session, "INBOX", 0, 5, cached);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(ids(*second), (std::vector<std::string>{"14", "13", "12", "10", "9"}));
  EXPECT_EQ(second->messages[0].subject, "Message 14");
  EXPECT_EQ(second->messages[2].subject, "cached 12");
  EXPECT_FALSE(second->messages[3].unread);
  EXPECT_EQ(second->messages[4].flag_color, cache::FlagColor::Orange);
  EXPECT_EQ(second->total, 13u);
  EXPECT_TRUE(second->has_more);
  EXPECT_EQ(second->sync->uid_next, 15u);

  // Three of the page go: it is refilled from the newest positions, in UID order.
  on(writer->session, "SELECT \"INBOX\"");  // so that it sees 13 and 14
  on(writer->session, "UID STORE 12:14 +FLAGS (\\Deleted)");
  on(writer->session, "EXPUNGE");
  auto third = list(reader->session, "INBOX", 0, 5, *second);
  ASSERT_TRUE(third) << third.error().to_string();
  EXPECT_EQ(ids(*third), uid_range(10, 6));
  EXPECT_EQ(third->messages[0].subject, "cached 10");
  EXPECT_EQ(third->messages[2].subject, "Message 8");
  EXPECT_EQ(third->total, 10u);
  EXPECT_TRUE(third->has_more);

  // Another UIDVALIDITY: the cached page is not used.
  MessagePage stale = *third;
  stale.sync->uid_validity = *stale.sync->uid_validity + 1;
  auto fourth = list(reader->session, "INBOX", 0, 5, stale);
  ASSERT_TRUE(fourth) << fourth.error().to_string();
  EXPECT_EQ(ids(*fourth), uid_range(10, 6));
  EXPECT_EQ(fourth->messages[0].subject, "Message 10");
  EXPECT_EQ(fourth->messages[0].unread, false);
}

TEST_F(DovecotListing, PageArithmetic) {
  fill(12);
  auto reader = connect();
  ASSERT_TRUE(reader);
  struct Case {
    std::uint32_t offset, limit;
    int high, low;  // the UIDs of the page, high to low; 0, 0 for none
    bool has_more;
  } cases[] = {
      {0, 5, 12, 8, true},   {5, 5, 7, 3, true},    {10, 5, 2, 1, false},           {0, 0, 12, 12, true},
      {11, 5, 1, 1, false},  {11, 0, 1, 1, false},  {12, 5, 0, 0, false},           {100, 5, 0, 0, false},
      {0, 12, 12, 1, false}, {0, 50, 12, 1, false}, {0, 4294967295u, 12, 1, false}, {1, 11, 11, 1, false},
  };
  for (const auto& c : cases) {
    auto page = list(reader->session, "INBOX", c.offset, c.limit);
    ASSERT_TRUE(page) << page.error().to_string();
    std::vector<std::string> want = c.high ? uid_range(c.high, c.low) : std::vector<std::string>{};
    EXPECT_EQ(ids(*page), want) << c.offset << " " << c.limit;
    EXPECT_EQ(page->has_more, c.has_more) << c.offset << " " << c.limit;
    EXPECT_EQ(page->total, 12u);
  }
}

TEST_F(DovecotListing, FoldersWithRolesANestedTreeAndNonAsciiNames) {
  auto writer = connect();
  ASSERT_TRUE(writer);
  auto drafts = platform::imap::encode_mailbox_name("Entwürfe");
  ASSERT_TRUE(drafts);
  auto japanese = platform::imap::encode_mailbox_name("Work/日本語");
  ASSERT_TRUE(japanese);
  for (std::string name : {std::string("Work"), std::string("Work/Projects"), std::string("Work/Projects/2024"),
                           *drafts, *japanese, std::string("Tom &- Jerry")})
    on(writer->session, "CREATE \"" + name + "\"");
  fill(3);
  on(writer->session, "SELECT \"INBOX\"");
  on(writer->session, "UID STORE 1 +FLAGS (\\Seen)");

  auto folders = run(imap::list_folders(writer->session));
  ASSERT_TRUE(folders) << folders.error().to_string();
  std::map<std::string, Folder> by_id;
  for (const auto& f : *folders) by_id[f.id] = f;
  auto is = [&](const std::string& id, const std::string& name, std::optional<FolderRole> role, std::uint32_t depth) {
    ASSERT_TRUE(by_id.contains(id)) << id;
    const auto& f = by_id[id];
    EXPECT_EQ(f.name, name) << id;
    EXPECT_EQ(f.role, role) << id;
    EXPECT_EQ(f.depth, depth) << id;
    EXPECT_TRUE(f.selectable) << id;
  };
  is("INBOX", "Inbox", FolderRole::Inbox, 0);
  is("Sent", "Sent", FolderRole::Sent, 0);
  is("Drafts", "Drafts", FolderRole::Drafts, 0);
  is("Trash", "Trash", FolderRole::Trash, 0);
  is("Junk", "Junk", FolderRole::Junk, 0);
  is("Archive", "Archive", FolderRole::Archive, 0);
  is("Work", "Work", std::nullopt, 0);
  is("Work/Projects", "Projects", std::nullopt, 1);
  is("Work/Projects/2024", "2024", std::nullopt, 2);
  is(*drafts, "Entwürfe", std::nullopt, 0);
  is(*japanese, "日本語", std::nullopt, 1);
  is("Tom &- Jerry", "Tom & Jerry", std::nullopt, 0);
  EXPECT_EQ(by_id["INBOX"].total, 3u);
  EXPECT_EQ(by_id["INBOX"].unread, 2u);
  EXPECT_EQ(by_id["Work"].total, 0u);
  EXPECT_EQ(folders->size(), by_id.size());
}

// dovecot describes a text part that names no charset as "us-ascii": its preview reads as the
// reader reads it, UTF-8 when the bytes are UTF-8 (also when the preview's byte limit cuts a
// character in two), the windows-1252 of old mailers otherwise.
TEST_F(DovecotListing, PreviewsOfTextThatNamesNoCharset) {
  const std::string latin1 =
      "Gr\xFC\xDF"
      "e";
  const std::string cut = "Grüße " + std::string(imap::kPlainPreviewBytes - 9, 'x') + "ü tail";
  struct Case {
    std::string content_type, body, preview;
  } cases[] = {
      {"", "Grüße aus Köln", "Grüße aus Köln"},
      {"Content-Type: text/plain\r\n", "Grüße", "Grüße"},
      {"Content-Type: text/html\r\n", "<p>Grüße</p>", "Grüße"},
      {"Content-Type: text/plain; charset=us-ascii\r\n", "plain ascii", "plain ascii"},
      {"", latin1, "Grüße"},
      {"Content-Type: text/plain; charset=iso-8859-1\r\n", latin1, "Grüße"},
      {"", cut, "Grüße " + std::string(234, 'x')},
  };
  for (const auto& c : cases)
    server_->deliver("alice", "From: a@example.org\r\nSubject: s\r\n" + c.content_type + "\r\n" + c.body + "\r\n");
  auto reader = connect();
  ASSERT_TRUE(reader);
  auto page = list(reader->session, "INBOX", 0, 50);
  ASSERT_TRUE(page) << page.error().to_string();
  ASSERT_EQ(page->messages.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& m = page->messages[std::size(cases) - 1 - i];  // newest first
    EXPECT_EQ(m.preview, cases[i].preview) << i << " " << cases[i].content_type;
  }
}

// The list reads as a tree: each folder comes right after its parent or its parent's other
// descendants, also where the server names the children first (dovecot lists INBOX's children
// ahead of INBOX itself), so that a list indented by depth nests every folder under its own parent.
TEST_F(DovecotListing, FoldersComeInTreeOrderUnderTheirOwnParents) {
  auto writer = connect();
  ASSERT_TRUE(writer);
  for (std::string name :
       {"Work", "Work/Projects", "INBOX/Receipts", "INBOX/Receipts/2024", "Personal", "Archive/2023", "INBOX/Travel"})
    on(writer->session, "CREATE \"" + name + "\"");

  auto folders = run(imap::list_folders(writer->session));
  ASSERT_TRUE(folders) << folders.error().to_string();
  std::vector<std::string> order;
  for (const auto& f : *folders) order.push_back(f.id);
  auto at = [&](const std::string& id) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), id) - order.begin());
  };
  for (std::size_t i = 0; i < folders->size(); ++i) {
    const std::string& id = order[i];
    auto slash = id.rfind('/');
    if (slash == std::string::npos) continue;
    const std::size_t parent = at(id.substr(0, slash));
    ASSERT_LT(parent, i) << id << " in " << testing::PrintToString(order);
    // Everything between the parent and the child lies inside the parent.
    for (std::size_t k = parent + 1; k < i; ++k)
      EXPECT_GT((*folders)[k].depth, (*folders)[parent].depth) << id << " in " << testing::PrintToString(order);
  }
  EXPECT_EQ(folders->size(), 13u) << testing::PrintToString(order);
}

// Counts from a connection that has the folder selected, after another connection changed it:
// the server's own, not that connection's view from before.
TEST_F(DovecotListing, CountsFromAConnectionWithTheFolderSelectedFollowAnotherConnection) {
  fill(3);
  auto reader = connect();
  auto writer = connect();
  ASSERT_TRUE(reader && writer);
  on(reader->session, "SELECT \"INBOX\"");
  on(writer->session, "SELECT \"INBOX\"");
  on(writer->session, "UID STORE 1 +FLAGS (\\Seen)");

  auto folders = run(imap::list_folders(reader->session));
  ASSERT_TRUE(folders) << folders.error().to_string();
  auto inbox = std::find_if(folders->begin(), folders->end(), [](const Folder& f) { return f.id == "INBOX"; });
  ASSERT_NE(inbox, folders->end());
  EXPECT_EQ(inbox->total, 3u);
  EXPECT_EQ(inbox->unread, 2u);
}

}  // namespace
