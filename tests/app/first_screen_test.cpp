// The data the main window's first screen is drawn from: account list, signatures, and the cached
// folder lists and first pages (inbox and Sent only) of each account, straight from the files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "app/first_screen.hpp"
#include "cache/files.hpp"

namespace fs = std::filesystem;
using platform::json::Value;

namespace {

class FirstScreen : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lp-first-screen-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  fs::path data() const { return base_ / "data"; }
  fs::path root() const { return base_ / "mailboxes"; }

  static core::AccountConfig account(std::string id) {
    core::AccountConfig a;
    a.id = std::move(id);
    a.name = "Work";
    a.email = "me@example.com";
    a.display_name = "Me";
    a.imap = core::ServerConfig{"127.0.0.1", 143, core::Security::None};
    return a;
  }
  static cache::MessagePage page(std::string subject, std::uint32_t total) {
    cache::MessagePage p;
    cache::MessageSummary m;
    m.id = "7";
    m.folder_id = "INBOX";
    m.subject = std::move(subject);
    p.messages.push_back(m);
    p.total = total;
    return p;
  }
  fs::path base_;
};

TEST_F(FirstScreen, WithoutAccountsHoldsTheEmptyListsAndDefaultSignatures) {
  Value v = app::first_screen({}, data(), root());
  EXPECT_EQ(v["accounts"], Value::array());
  EXPECT_EQ(v["folders"], Value::object());
  EXPECT_EQ(v["pages"], Value::object());
  ASSERT_TRUE(v.contains("signatures"));
  EXPECT_EQ(v["signatures"]["signatures"], Value::array());
}

TEST_F(FirstScreen, CarriesCachedFoldersAndTheInboxAndSentPagesOnly) {
  std::vector<cache::Folder> folders{
      {"INBOX", "Inbox", cache::FolderRole::Inbox, 1, 2, 0, true},
      {"Sent", "Sent", cache::FolderRole::Sent, 0, 1, 0, true},
      {"Archive", "Archive", cache::FolderRole::Archive, 0, 9, 0, true},
  };
  cache::write_folders(root(), "a1", folders);
  cache::write_message_page(root(), "a1", cache::message_page_key("INBOX"), page("Hello", 2));
  cache::write_message_page(root(), "a1", cache::message_page_key("Archive"), page("Old", 9));
  // The Sent page was never cached; account a2 has no cache at all.

  Value v = app::first_screen({account("a1"), account("a2")}, data(), root());
  ASSERT_EQ(v["accounts"].size(), 2u);
  EXPECT_EQ(v["accounts"][0]["id"], "a1");
  EXPECT_EQ(v["accounts"][1]["id"], "a2");
  ASSERT_TRUE(v["folders"].contains("a1"));
  EXPECT_EQ(v["folders"]["a1"].size(), 3u);
  EXPECT_FALSE(v["folders"].contains("a2"));
  ASSERT_TRUE(v["pages"].contains("a1"));
  EXPECT_EQ(v["pages"]["a1"].size(), 1u);
  EXPECT_EQ(v["pages"]["a1"]["INBOX"]["messages"][0]["subject"], "Hello");
  EXPECT_EQ(v["pages"]["a1"]["INBOX"]["total"], 2);
  EXPECT_FALSE(v["pages"].contains("a2"));
}

// The first frame draws the logos the last run showed: those kept on disk for the pages' senders.
TEST_F(FirstScreen, CarriesTheKeptLogosOfThePagesSendersOnly) {
  const fs::path logos = base_ / "logos";
  fs::create_directories(logos);
  auto keep = [&](const std::string& name, const std::string& text) { std::ofstream(logos / name) << text; };
  const std::string logo = "data:image/png;base64,iVBORw0KGgo=";
  keep("example.org.url", logo);
  keep("gmail.com.url", logo);             // a consumer service's answer is never the sender's
  keep("odd.example.url", "https://x/y");  // not an image's data: URL
  keep("missed.example.miss", "");
  keep("elsewhere.example.url", logo);  // no row of the pages is from there
  const std::vector<cache::Folder> folders{{"INBOX", "Inbox", cache::FolderRole::Inbox, 1, 4, 0, true}};
  cache::write_folders(root(), "a1", folders);
  cache::MessagePage p;
  for (const char* domain : {"Example.ORG", "example.org", "gmail.com", "odd.example", "missed.example", ""}) {
    cache::MessageSummary m;
    m.id = std::to_string(p.messages.size() + 1);
    m.folder_id = "INBOX";
    if (*domain) m.logo_domain = domain;
    p.messages.push_back(m);
  }
  p.total = p.messages.size();
  cache::write_message_page(root(), "a1", cache::message_page_key("INBOX"), p);

  Value v = app::first_screen({account("a1")}, data(), root(), logos);
  Value expected = Value::object();
  expected["Example.ORG"] = logo;
  expected["example.org"] = logo;
  EXPECT_EQ(v["logos"], expected);
  // Without a logos folder, none.
  EXPECT_EQ(app::first_screen({account("a1")}, data(), root())["logos"], Value::object());
}

TEST_F(FirstScreen, DamagedCacheFilesAreLeftOut) {
  struct Case {
    const char* name;
    const char* folders;
    const char* inbox_page;
    bool has_folders;
    bool has_page;
  };
  const Case cases[] = {
      {"folders not JSON", "[{\"id\":", nullptr, false, false},
      {"folders not a list", "{\"id\":\"INBOX\"}", nullptr, false, false},
      {"role of another type",
       R"([{"id":"INBOX","name":"Inbox","role":7,"unread":0,"total":0,"depth":0,"selectable":true}])",
       "{\"messages\":[],\"total\":0,\"hasMore\":false}", false, false},
      {"page not JSON",
       R"([{"id":"INBOX","name":"Inbox","role":"inbox","unread":0,"total":0,"depth":0,"selectable":true}])",
       "{\"messages\":[", true, false},
      {"page of another shape",
       R"([{"id":"INBOX","name":"Inbox","role":"inbox","unread":0,"total":0,"depth":0,"selectable":true}])", "[1,2]",
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(root(), ec);
    cache::write_file(root(), "a1", "folders", c.folders);
    if (c.inbox_page) cache::write_file(root(), "a1", cache::message_page_key("INBOX"), c.inbox_page);
    Value v = app::first_screen({account("a1")}, data(), root());
    EXPECT_EQ(v["accounts"].size(), 1u);
    EXPECT_EQ(v["folders"].contains("a1"), c.has_folders);
    EXPECT_EQ(v["pages"].contains("a1"), c.has_page);
  }
}

}  // namespace

// A first launch has no cache at start; the core lists the inbox ahead while WebKit starts, and
// the first screen is read again when the page's document is asked for.
TEST_F(FirstScreen, IsReadAgainForThePageWhenTheStartHeldNoFirstPage) {
  const std::vector<core::AccountConfig> accounts{account("a1")};
  Value at_start = app::first_screen(accounts, data(), root());
  auto again = app::first_screen_when_loaded(at_start, accounts, data(), root());
  ASSERT_TRUE(again);
  // Nothing listed yet: nothing new to hand the page.
  EXPECT_FALSE(again());
  const std::vector<cache::Folder> folders{{"INBOX", "Inbox", cache::FolderRole::Inbox, 1, 2, 0, true}};
  cache::write_folders(root(), "a1", folders);
  // The folders listed ahead, the page not yet (a large mailbox): the first render shows the folders
  // and chooses its list, so the page asks for that list as it commits, not once the folders come.
  auto folders_only = again();
  ASSERT_TRUE(folders_only) << "a folder list listed ahead reaches the first render";
  EXPECT_EQ((*folders_only)["folders"]["a1"][0]["id"], "INBOX");
  EXPECT_TRUE((*folders_only)["pages"].empty());
  cache::write_message_page(root(), "a1", cache::message_page_key("INBOX"), page("Listed ahead", 2));
  auto read = again();
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["pages"]["a1"]["INBOX"]["messages"][0]["subject"], "Listed ahead");
  EXPECT_EQ((*read)["folders"]["a1"][0]["id"], "INBOX");

  // A start that held a first page keeps it (its page shows that and asks anew), and a start
  // without accounts has nothing to list.
  EXPECT_FALSE(app::first_screen_when_loaded(app::first_screen(accounts, data(), root()), accounts, data(), root()));
  EXPECT_FALSE(app::first_screen_when_loaded(app::first_screen({}, data(), root()), {}, data(), root()));
}
