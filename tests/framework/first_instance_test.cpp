// The first-instance hook: it runs in the instance that starts, before GTK has opened its display
// and before the setup hook, so work the first window waits on can begin while GTK starts; and a
// launch made while another instance holds the application's name hands over and begins nothing.
// Each case runs the application in a child process (the application is one per process). Runs
// with a display and a session bus (scripts/with-desktop).
#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/framework/framework.hpp"

namespace fw = platform::framework;

namespace {

// What the child saw, as bits of its exit status.
enum Seen : unsigned {
  kHookRan = 1,
  kHookBeforeDisplay = 2,
  kSetupRan = 4,
  kHookBeforeSetup = 8,
  kHookTwice = 16,
};

std::string identifier(const char* which) {
  return std::string("com.larkpost.FirstInstanceTest.") + which + "P" + std::to_string(getpid());
}

// Builds and runs an application with this identifier that quits once set up; exits with what it saw.
[[noreturn]] void run_application(const std::string& id) {
  static unsigned seen = 0;
  fw::App::set_first_instance_hook([](fw::App&) {
    if (seen & kHookRan) seen |= kHookTwice;
    seen |= kHookRan;
    if (gdk_display_get_default() == nullptr) seen |= kHookBeforeDisplay;
    if (!(seen & kSetupRan)) seen |= kHookBeforeSetup;
  });
  fw::App::set_setup_hook([](fw::App& app) -> std::expected<void, std::string> {
    seen |= kSetupRan;
    app.quit();
    return {};
  });
  fw::AppConfig config;
  config.identifier = id;
  if (!fw::App::build(std::move(config))) std::_Exit(100);
  fw::App::get().run([](fw::App&, const fw::RunEvent&) {});
  std::_Exit(static_cast<int>(seen));
}

class FirstInstanceHook : public ::testing::Test {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FirstInstanceHook, RunsOnceBeforeGtkOpensItsDisplayAndBeforeSetup) {
  const std::string id = identifier("Alone");
  EXPECT_EXIT(run_application(id),
              ::testing::ExitedWithCode(kHookRan | kHookBeforeDisplay | kSetupRan | kHookBeforeSetup), "");
}

TEST_F(FirstInstanceHook, DoesNotRunWhenAnotherInstanceHoldsTheName) {
  const std::string id = identifier("Second");
  // The other instance: the application's name owned on a connection of its own.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(address, nullptr) << (error ? error->message : "no session bus");
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  ASSERT_NE(other, nullptr) << (error ? error->message : "");
  GVariant* reply =
      g_dbus_connection_call_sync(other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", id.c_str(), 4u /* DO_NOT_QUEUE */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE(reply, nullptr) << (error ? error->message : "");
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  ASSERT_EQ(answer, 1u);  // PRIMARY_OWNER
  EXPECT_EXIT(run_application(id), ::testing::ExitedWithCode(0), "");
  g_object_unref(other);
}

}  // namespace
