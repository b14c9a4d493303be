// Runs against the real Secret Service of the session (gnome-keyring under scripts/with-desktop).
#include "credentials/credentials.hpp"
#include "platform/keychain/keychain.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>
#include <cstdlib>
#include <string>

namespace {

// Keys unique to this process and test, so parallel runs never see each other's entries.
std::string key(const char* name) {
  // In process 4711, key("a") called from StoreLoadReplaceDelete gives
  // "test-4711-StoreLoadReplaceDelete-a". There is no current test outside a running one, so this
  // can't be used for a global or in a parameter list.
  return std::string("test-") + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + name;
}

// How many items the keyring holds for (service, account), counted without our own layer.
int count_items(const std::string& account) {
  // Made without destroy functions, the table only borrows its keys and values; account has to
  // outlive the search, which it does as the caller's reference.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, (gpointer) "service", (gpointer) "com.larkpost.app");
  g_hash_table_insert(attrs, (gpointer) "account", (gpointer)account.c_str());
  GError* e = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
  // -1 stands for a failed lookup, so that a test expecting 0 fails instead of taking an
  // unreachable service for an empty keyring.
  if (!svc) return -1;
  // Without SECRET_SEARCH_ALL the search stops at the first match, and a duplicate entry would
  // still count as 1.
  GList* items = secret_service_search_sync(svc, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &e);
  int n = static_cast<int>(g_list_length(items));
  // The caller owns both the list and a reference to each item. An empty result is a null list,
  // which has length 0 and is fine to free.
  g_list_free_full(items, g_object_unref);
  g_object_unref(svc);
  g_hash_table_unref(attrs);
  // A null list comes back both for no match and for a failed search; only the error tells them
  // apart.
  if (e) {
    g_error_free(e);
    return -1;
  }
  return n;
}

// Skips its tests when the process has no session bus address. A skip in SetUp also keeps the test
// body from running. With an address set but no service behind it, the tests run and fail.
class Keychain : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a D-Bus session with a Secret Service: run under scripts/with-desktop";
  }
};

}  // namespace

TEST_F(Keychain, StoreLoadReplaceDelete) {
  const auto k = key("a");
  ASSERT_TRUE(credentials::store(k, "first secret"));
  auto first = credentials::load(k);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, "first secret");

  // The bytes are a check mark in UTF-8, so this round trip covers text outside ASCII as well as
  // replacement.
  ASSERT_TRUE(credentials::store(k, "second \xE2\x9C\x93"));
  EXPECT_EQ(credentials::load(k).value(), "second \xE2\x9C\x93");
  // load alone can't show whether the second store replaced the entry or added one beside it; the
  // count can.
  EXPECT_EQ(count_items(k), 1);

  credentials::delete_entry(k);
  EXPECT_EQ(count_items(k), 0);
  EXPECT_FALSE(credentials::load(k));
}

TEST_F(Keychain, EntriesAreKeyedByName) {
  // The contacts name is the account's own name with a suffix, so both entries live under one
  // service and differ only in the account attribute.
  const auto a = key("a"), c = credentials::contacts_key(key("a"));
  EXPECT_TRUE(c.ends_with(":contacts"));
  ASSERT_TRUE(credentials::store(a, "password"));
  ASSERT_TRUE(credentials::store(c, R"({"access_token":"t"})"));
  EXPECT_EQ(credentials::load(a).value(), "password");
  EXPECT_EQ(credentials::load(c).value(), R"({"access_token":"t"})");
  credentials::delete_entry(a);
  credentials::delete_entry(c);
  credentials::delete_entry(c);  // a second delete is silent
}

// One way for a load to fail, with the error kind and the whole text it must give. name serves
// both as part of the entry's key and as the suffix of the test's name, so it may hold only
// letters, digits and underscores.
struct LoadFailure {
  const char* name;
  const char* stored;  // nullptr: nothing stored
  core::AppError::Kind kind;
  const char* text;
};

// Takes the skip from Keychain's SetUp, so these cases need no check of their own.
class KeychainLoad : public Keychain, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(KeychainLoad, FailsWithExactText) {
  const auto k = key(GetParam().name);
  if (GetParam().stored) {
    std::string bytes = GetParam().stored;
    // Written through the platform layer, straight under the service name that credentials reads,
    // to plant bytes that are not valid UTF-8.
    ASSERT_TRUE(platform::keychain::set_password("com.larkpost.app", k, bytes));
  }
  auto r = credentials::load(k);
  // Deleted before the first assertion on the result, since a failed ASSERT returns at once and
  // would leave the entry in the keyring.
  credentials::delete_entry(k);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), GetParam().kind);
  EXPECT_EQ(r.error().to_string(), GetParam().text);
}

// 0xFF and 0xFE occur nowhere in UTF-8. 0xC0 0xAF is well formed in shape but spends two bytes on
// 0x2F, a slash, which fits in one; a strict decoder has to refuse it too.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeychainLoad,
    ::testing::Values(
        LoadFailure{"never_stored", nullptr, core::AppError::Kind::Auth,
                    "Authentication failed: no stored credentials (No matching entry found in secure storage)"},
        LoadFailure{"not_utf8", "pass\xFF\xFEword", core::AppError::Kind::Auth,
                    "Authentication failed: no stored credentials (Data is not UTF-8 encoded)"},
        LoadFailure{"overlong_utf8", "\xC0\xAF", core::AppError::Kind::Auth,
                    "Authentication failed: no stored credentials (Data is not UTF-8 encoded)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Keychain, DeletingWhatWasNeverStoredIsSilent) {
  const auto k = key("none");
  credentials::delete_entry(k);
  // The layer below does report the missing entry; credentials::delete_entry is where that turns
  // silent.
  auto r = platform::keychain::delete_password("com.larkpost.app", k);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, platform::keychain::ErrorKind::NoEntry);
}

TEST_F(Keychain, EmptyNameIsAStoreError) {
  auto r = credentials::load("");
  ASSERT_FALSE(r);
  // Kind Keychain and not Auth: an unusable name is told apart from a name with nothing stored.
  EXPECT_EQ(r.error().kind(), core::AppError::Kind::Keychain);
  EXPECT_FALSE(credentials::store("", "x"));
}

TEST_F(Keychain, ANameWithANulNeverReachesTheEntryBeforeIt) {
  // An account id read from accounts.json may hold a NUL; its entries are not another account's.
  const auto k = key("a");
  ASSERT_TRUE(credentials::store(k, "mine"));
  // The explicit lengths keep the NUL: built from a plain C string, both suffixes would be empty
  // and the names equal to k. The second is the NUL and five letters, hence 6.
  const std::string names[] = {k + std::string("\0", 1), k + std::string("\0other", 6),
                               credentials::contacts_key(k + std::string("\0", 1))};
  for (const auto& name : names) {
    auto stored = credentials::store(name, "theirs");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind(), core::AppError::Kind::Keychain);
    auto loaded = credentials::load(name);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), core::AppError::Kind::Keychain);
    // If the name were cut at its NUL anywhere on the way, this would delete the entry of k, which
    // the load after the loop would show.
    credentials::delete_entry(name);
  }
  auto kept = credentials::load(k);
  credentials::delete_entry(k);
  ASSERT_TRUE(kept) << kept.error().to_string();
  EXPECT_EQ(*kept, "mine");
}

// Calls the error mapping directly with made-up GLib errors, so it needs neither a bus nor a
// keyring and is a plain TEST, outside the skipping fixture.
TEST(KeychainErrors, OnlyAMissingOrUnreachableServiceSaysNoneIsRunning) {
  namespace kc = platform::keychain;
  const std::string no_service =
      "Couldn't access platform secure storage: no Secret Service is running. Start your desktop's keyring "
      "(GNOME Keyring, KWallet or KeePassXC with Secret Service enabled), unlock it, and try again.";
  struct Case {
    GQuark domain;
    int code;
    const char* message;
    std::string text;
  };
  const Case cases[] = {
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no socket", no_service},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "refused", no_service},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "closed", no_service},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "timed out", no_service},
      {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, "unknown", no_service},
      {G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, "no owner", no_service},
      {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Permission denied",
       "Platform secure storage failure: Permission denied"},
      {G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "Received invalid secret from the secret storage",
       "Platform secure storage failure: Received invalid secret from the secret storage"},
      {G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Couldn't communicate with the secret storage",
       "Platform secure storage failure: Couldn't communicate with the secret storage"},
      {G_IO_ERROR, G_IO_ERROR_NO_SPACE, "No space left", "Platform secure storage failure: No space left"},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled",
       "Couldn't access platform secure storage: the keyring was not unlocked."},
      {G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "denied", "Platform secure storage failure: denied"},
  };
  for (const auto& c : cases) EXPECT_EQ(kc::error_for(c.domain, c.code, c.message).to_string(), c.text) << c.message;

  // A bare "failed" is GLib failing to start a bus when no address is set; with an address it
  // is some other failure.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied before the environment changes, because the pointer from getenv may not survive
  // unsetenv or setenv.
  std::string kept = saved ? saved : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(kc::error_for(G_IO_ERROR, G_IO_ERROR_FAILED, "Cannot autolaunch D-Bus without X11 $DISPLAY").to_string(),
            no_service);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus", 1);
  EXPECT_EQ(kc::error_for(G_IO_ERROR, G_IO_ERROR_FAILED, "odd").to_string(), "Platform secure storage failure: odd");
  // Put back as it was for later tests in this process. A variable that was unset is unset again,
  // not left empty, since the fixture's skip asks only whether it exists.
  if (saved)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
