// The contacts commands in the router: their names and the answers to bad arguments, which come
// before any state or service is used. Answers are JSON texts, so quotes in them are escaped.
#include <gtest/gtest.h>

#include "app/router.hpp"
#include "support/router_call.hpp"

namespace {

// Checks the router from outside: that it knows the names of the contacts commands, and what it
// answers when their arguments are missing or of the wrong type. The bad calls go row by row
// through invoke(), whose answer object is waited for before its flag, text and count of answers
// are read.
TEST(ContactsCommands, AreRouted) {
  for (const char* name : {"contacts_status", "request_contacts_access", "search_contacts", "account_contacts",
                           "connect_account_contacts", "disconnect_account_contacts"})
    EXPECT_TRUE(app::is_command(name)) << name;
}

TEST(ContactsCommands, BadArgumentsAreAnsweredWithTheirKey) {
  struct Case {
    const char* name;
    const char* args;
    const char* text;
  };
  // The text is looked for anywhere in the answer, so a row may give just its stable beginning:
  // the one for limit -1 stops after the colon. In the raw string around yes the backslashes are
  // literal characters, as they stand in the JSON answer.
  const Case cases[] = {
      {"search_contacts", R"({})",
       "invalid args `query` for command `search_contacts`: command search_contacts missing required key query"},
      {"search_contacts", R"({"query":7})", "invalid args `query` for command `search_contacts`: invalid type"},
      {"search_contacts", R"({"query":"a","limit":-1})", "invalid args `limit` for command `search_contacts`: "},
      {"search_contacts", R"({"query":"a","sources":{"google":"yes"}})",
       R"(invalid args `sources` for command `search_contacts`: invalid type: string \"yes\")"},
      {"search_contacts", R"({"query":"a","sources":[true,true,true,true,false]})",
       "invalid args `sources` for command `search_contacts`: "},
      {"connect_account_contacts", R"({})",
       "invalid args `accountId` for command `connect_account_contacts`: command connect_account_contacts missing "
       "required key accountId"},
      {"disconnect_account_contacts", R"({"accountId":null})",
       "invalid args `accountId` for command `disconnect_account_contacts`: invalid type: null"},
  };
  for (const auto& c : cases) {
    auto answer = test_support::invoke(c.name, c.args);
    answer->wait();
    EXPECT_FALSE(answer->ok) << c.name << " " << c.args;
    EXPECT_NE(answer->text.find(c.text), std::string::npos) << answer->text;
    // A refused call must be answered once, not a second time by the command itself.
    EXPECT_EQ(answer->answers, 1);
  }
}

}  // namespace
