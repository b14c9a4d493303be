// The Microsoft folder list against the loopback Graph fake: the tree walk with its next links
// and depth limit, roles from the well-known folders, and pages that fail the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "graph/folder_ops.hpp"
#include "graph/folders.hpp"
#include "graph/graph_fake.hpp"
#include "graph/service.hpp"

namespace {

using cache::Folder;
using cache::FolderRole;
using graphtest::GraphFake;
using graphtest::run;
using platform::json::Value;

Value J(const char* text) { return Value::parse(text); }

// The fake takes a list of answers for each route. A list of one also serves repeated requests,
// which the tests that list twice rely on.
Value ok(Value json) { return Value::array({Value{{"status", 200}, {"json", std::move(json)}}}); }

// Only the number of children is given here; the children themselves need a route of their own
// under this id.
Value folder(const std::string& id, const std::string& name, int children, int unread = 0, int total = 0) {
  return Value{{"id", id},
               {"displayName", name},
               {"unreadItemCount", unread},
               {"totalItemCount", total},
               {"childFolderCount", children}};
}

// One fake serves the whole suite, while client, permits and link are new for each test. Calling
// script() also starts a new log, so request counts run from the last script() and not from the
// start of the suite.
class GraphFolders : public ::testing::Test {
protected:
  static void SetUpTestSuite() { fake_ = new GraphFake(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  void SetUp() override {
    platform::http::ClientOptions o;
    o.extra_roots_pem = fake_->ca_pem();
    client_ = std::make_unique<platform::http::Client>(platform::runtime::Runtime::shared().executor(), o);
    // The link holds plain pointers to client_ and permits_. Both are declared before link_ and so
    // are destroyed after it; keep that order.
    link_.client = client_.get();
    link_.permits = &permits_;
    link_.token = []() -> graph::Task<core::Result<std::string>> { co_return std::string("tok"); };
    link_.tuning.base_url = fake_->base();
    link_.tuning.stall_limit = std::chrono::seconds(5);
    link_.tuning.extra_roots_pem = fake_->ca_pem();
    // Any wait the code asks for ends at once, so no test spends real time on it.
    link_.tuning.sleep = [](std::chrono::seconds) -> graph::Task<void> { co_return; };
  }

  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& l : fake_->log()) out.push_back(l.path);
    return out;
  }

  static GraphFake* fake_;
  std::unique_ptr<platform::http::Client> client_;
  platform::runtime::Semaphore permits_{graph::REQUEST_PERMITS};
  graph::Link link_;
};

GraphFake* GraphFolders::fake_ = nullptr;

TEST_F(GraphFolders, TheTreeIsWalkedDepthFirstToDepthThreeWithNextLinksLast) {
  Value routes = Value::object();
  Value first = Value::object();
  // A and B report one child each and C none, so only A and B lead to a further request.
  first["value"] = Value::array({folder("A", "Inbox", 1, 2, 9), folder("B", "Projects", 1), folder("C", "Notes", 0)});
  first["@odata.nextLink"] = fake_->base() + "/me/mailFolders?$top=250&$skip=3";
  routes["GET /v1.0/me/mailFolders?$top=250"] = ok(first);
  routes["GET /v1.0/me/mailFolders?$top=250&$skip=3"] = ok(Value{{"value", Value::array({folder("D", "Last", 0)})}});
  // This id holds characters that have a meaning in a URL. The next route expects them escaped, as
  // A%3D%2F1; a bare slash would split the path and miss the route.
  routes["GET /v1.0/me/mailFolders/A/childFolders?$top=250"] =
      ok(Value{{"value", Value::array({folder("A=/1", "One", 1)})}});
  routes["GET /v1.0/me/mailFolders/A%3D%2F1/childFolders?$top=250"] =
      ok(Value{{"value", Value::array({folder("A2", "Two", 1)})}});
  // A3 claims five children but sits at depth 3, where the walk has to stop, and no route is set
  // up for them.
  routes["GET /v1.0/me/mailFolders/A2/childFolders?$top=250"] =
      ok(Value{{"value", Value::array({folder("A3", "Three", 5)})}});
  routes["GET /v1.0/me/mailFolders/B/childFolders?$top=250"] =
      ok(Value{{"value", Value::array({folder("B1", "Sub", 0)})}});
  // Roles go by id and not by name: the archive look-up answers C, so the folder called Notes
  // becomes the Archive. The other four look-ups have no route, and the list must succeed without
  // them.
  routes["GET /v1.0/me/mailFolders/inbox?$select=id"] = ok(Value{{"id", "A"}});
  routes["GET /v1.0/me/mailFolders/archive?$select=id"] = ok(Value{{"id", "C"}});
  fake_->script(routes);

  providers::WellKnownFolders cell;
  auto folders = run(graph::list_folders(link_, cell));
  ASSERT_TRUE(folders) << folders.error().to_string();
  // The order is that of a stack: a page's folders are listed together, then the children of the
  // last parent come first (B1 before A=/1), and the next link's page, with D, comes after all
  // subtrees.
  const std::vector<Folder> want{
      {"A", "Inbox", FolderRole::Inbox, 2, 9, 0, true},   {"B", "Projects", std::nullopt, 0, 0, 0, true},
      {"C", "Notes", FolderRole::Archive, 0, 0, 0, true}, {"B1", "Sub", std::nullopt, 0, 0, 1, true},
      {"A=/1", "One", std::nullopt, 0, 0, 1, true},       {"A2", "Two", std::nullopt, 0, 0, 2, true},
      {"A3", "Three", std::nullopt, 0, 0, 3, true},       {"D", "Last", std::nullopt, 0, 0, 0, true},
  };
  EXPECT_EQ(*folders, want);
  auto sent = paths();
  EXPECT_EQ(
      std::count_if(sent.begin(), sent.end(), [](const std::string& p) { return p.find("A3") != std::string::npos; }),
      0);                           // the children of a folder at depth 3 are not fetched
  EXPECT_EQ(sent.size(), 6u + 6u);  // six pages, six well-known look-ups

  // The roles are kept: a second list asks only for the pages.
  auto again = run(graph::list_folders(link_, cell));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, want);
  // The second list adds its six pages and no look-up: 12 + 6 = 18 requests in all.
  EXPECT_EQ(paths().size(), 12u + 6u);
}

TEST_F(GraphFolders, WithoutWellKnownFoldersTheListHasNoRolesAndTheyAreAskedForAgain) {
  Value routes = Value::object();
  routes["GET /v1.0/me/mailFolders?$top=250"] = ok(Value{{"value", Value::array({folder("A", "Inbox", 0)})}});
  fake_->script(routes);
  providers::WellKnownFolders cell;
  auto folders = run(graph::list_folders(link_, cell));
  ASSERT_TRUE(folders) << folders.error().to_string();
  // The name Inbox alone gives no role.
  EXPECT_EQ(*folders, (std::vector<Folder>{{"A", "Inbox", std::nullopt, 0, 0, 0, true}}));
  // The cell must stay empty when no look-up succeeded; if it kept an empty result, the roles
  // would be missing from later lists too.
  EXPECT_FALSE(cell.get());
  ASSERT_TRUE(run(graph::list_folders(link_, cell)));
  // Each list costs one page and six look-ups, so two lists make 14 requests. Had the failure been
  // kept, there would be 8.
  EXPECT_EQ(paths().size(), 14u);
}

TEST_F(GraphFolders, ABadPageOrAFailedRequestFailsTheList) {
  struct Case {
    const char* name;
    Value answer;
    std::string error;
  } cases[] = {
      {"no displayName", ok(J(R"({"value":[{"id":"A"}]})")), "missing field `displayName`"},
      {"no value", ok(J(R"({"@odata.nextLink":"x"})")), "missing field `value`"},
      {"negative count", ok(J(R"({"value":[{"id":"A","displayName":"x","childFolderCount":-1}]})")), ""},
      {"not found", J(R"([{"status":404,"json":{"error":{"message":"Nope."}}}])"),
       "Microsoft Graph (404 Not Found): Nope."},
  };
  for (auto& c : cases) {
    Value routes = Value::object();
    routes["GET /v1.0/me/mailFolders?$top=250"] = c.answer;
    fake_->script(routes);
    // A ready role map takes the place of the cell, so the only request is for the page and an
    // error can come from nowhere else.
    auto folders = run(graph::list_folders(link_, graph::RoleMap{}));
    ASSERT_FALSE(folders) << c.name;
    // An empty text means that only the failure counts and its wording is left open, as for the
    // negative count.
    if (!c.error.empty()) {
      EXPECT_EQ(folders.error().to_string(), c.error) << c.name;
    }
  }
}

// The loop ends the list normally and is no error: the folder appears once, after a single
// request.
TEST_F(GraphFolders, ANextLinkBackToAPageAlreadyReadEndsTheWalk) {
  Value routes = Value::object();
  Value page = Value{{"value", Value::array({folder("A", "Inbox", 0)})}};
  page["@odata.nextLink"] = fake_->base() + "/me/mailFolders?$top=250";
  routes["GET /v1.0/me/mailFolders?$top=250"] = ok(page);
  fake_->script(routes);
  auto folders = run(graph::list_folders(link_, graph::RoleMap{}));
  ASSERT_TRUE(folders) << folders.error().to_string();
  EXPECT_EQ(folders->size(), 1u);
  EXPECT_EQ(paths().size(), 1u);
}

TEST_F(GraphFolders, EmptyingStopsAtANextLinkBackToAnIdPageAlreadyRead) {
  // A second read of the looping page would answer 400: the walk must not come back to it.
  const std::string first = "/me/mailFolders/junk/messages?$select=id&$top=500";
  const std::string other = "/me/mailFolders/junk/messages?$select=id&$top=500&$skip=500";
  struct Case {
    const char* name;
    std::string link_from_first;  // the first page's next link
    std::string link_from_other;  // the second page's, when the first leads to it
  };
  // The second case loops over two pages, so comparing a link only with the page it stands on
  // would not end it; the walk has to remember each page it has read.
  const Case cases[] = {
      {"a page that names itself", fake_->base() + first, ""},
      {"two pages that name each other", fake_->base() + other, fake_->base() + first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value routes = Value::object();
    Value page1 = Value{{"value", Value::array({Value{{"id", "m1"}}})}, {"@odata.nextLink", c.link_from_first}};
    // The answers are used in order: the first read gets the page and a second one the 400, which
    // would make empty_folder fail.
    routes["GET /v1.0" + first] = Value::array({Value{{"status", 200}, {"json", page1}}, J(R"({"status":400})")});
    if (!c.link_from_other.empty()) {
      Value page2 = Value{{"value", Value::array({Value{{"id", "m2"}}})}, {"@odata.nextLink", c.link_from_other}};
      routes["GET /v1.0" + other] = Value::array({Value{{"status", 200}, {"json", page2}}, J(R"({"status":400})")});
    }
    routes["DELETE /v1.0/me/messages/m1"] = J(R"([{"status":204,"body":""}])");
    routes["DELETE /v1.0/me/messages/m2"] = J(R"([{"status":204,"body":""}])");
    fake_->script(routes);
    auto done = run(graph::empty_folder(link_, "junk"));
    ASSERT_TRUE(done) << done.error().to_string();
    std::vector<std::string> deleted;
    for (const auto& l : fake_->log())
      if (l.method == "DELETE") deleted.push_back(l.path);
    // Sorting leaves the order of the deletions open. A message deleted twice would still show, as
    // the whole list is compared.
    std::sort(deleted.begin(), deleted.end());
    std::vector<std::string> expected{"/v1.0/me/messages/m1"};
    // The second page's message must go as well: stopping at the loop may not skip a page that was
    // reached before it.
    if (!c.link_from_other.empty()) expected.push_back("/v1.0/me/messages/m2");
    EXPECT_EQ(deleted, expected);
  }
}

}  // namespace
