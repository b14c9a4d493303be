// The AI key operations against the session's real Secret Service (scripts/with-desktop).
#include "ai/settings.hpp"

#include <gtest/gtest.h>
#include <cstdlib>

#include "credentials/credentials.hpp"

namespace {

// Each test uses the entry of its own command-line tool (the interface never writes those), so
// tests running side by side never share one.
template <ai::AiProvider P>
class KeyOf : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a D-Bus session with a Secret Service: run under scripts/with-desktop";
    ai::delete_key(kProvider);
  }
  void TearDown() override { ai::delete_key(kProvider); }
  static constexpr ai::AiProvider kProvider = P;
};
using AiKeys = KeyOf<ai::AiProvider::Codex>;
using AiBlankKeys = KeyOf<ai::AiProvider::ClaudeCode>;

}  // namespace

TEST_F(AiKeys, SetHasDelete) {
  EXPECT_FALSE(ai::has_key(kProvider));
  EXPECT_FALSE(ai::stored_key(kProvider));
  ASSERT_TRUE(ai::set_key(kProvider, "  sk-test-1\n"));
  EXPECT_TRUE(ai::has_key(kProvider));
  EXPECT_EQ(ai::stored_key(kProvider), "sk-test-1");
  EXPECT_EQ(credentials::load("ai:codex").value(), "sk-test-1");

  ai::delete_key(kProvider);
  EXPECT_FALSE(ai::has_key(kProvider));
  ai::delete_key(kProvider);  // nothing stored: silent
}

TEST_F(AiBlankKeys, BlankKeyIsRefusedAndKeepsTheStoredOne) {
  ASSERT_TRUE(ai::set_key(kProvider, "sk-keep"));
  for (const char* blank : {"", "   ", "\xC2\xA0\t"}) {
    auto r = ai::set_key(kProvider, blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Message);
    EXPECT_EQ(r.error().to_string(), "Enter an API key");
  }
  EXPECT_EQ(ai::stored_key(kProvider), "sk-keep");
}
