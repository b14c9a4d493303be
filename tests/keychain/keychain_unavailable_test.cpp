// The keychain when no Secret Service can be reached: the session bus address points nowhere.
// A binary of its own, so no earlier call has connected to a real bus.
#include "credentials/credentials.hpp"

#include <gtest/gtest.h>
#include <cstdlib>

namespace {
const int kNoBus = ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/larkpost-test-bus", 1);

constexpr const char* kNoService =
    "Couldn't access platform secure storage: no Secret Service is running. Start your desktop's keyring "
    "(GNOME Keyring, KWallet or KeePassXC with Secret Service enabled), unlock it, and try again.";
}  // namespace

TEST(KeychainUnavailable, EveryOperationSaysWhatToDo) {
  ASSERT_EQ(kNoBus, 0);
  auto stored = credentials::store("some-account", "secret-value-1234");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().to_string(), std::string("Credential store error: ") + kNoService);
  EXPECT_EQ(stored.error().to_string().find("secret-value-1234"), std::string::npos);

  auto loaded = credentials::load("some-account");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), core::AppError::Kind::Auth);
  EXPECT_EQ(loaded.error().to_string(),
            std::string("Authentication failed: no stored credentials (") + kNoService + ")");

  credentials::delete_entry("some-account");  // silent
}
