// Compose-window placement, the id, tab and sound-name rules, and the sound table.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <set>

#include "commands/sound_commands.hpp"
#include "commands/window_commands.hpp"
#include "platform/framework/native.hpp"

// The expected values follow from a compose window of 760 by 640 in logical pixels. At scale 2 the
// main window is 1440 by 900 at (50, 25), so x is 50 + (1440 - 760) / 2 = 390 and y is 25 + (900 -
// 640) / 2 = 155. The step wraps after eight windows: index 8 lands on index 0 again, and 15 is
// offset by 7 * 24 = 168.
TEST(ComposeCascade, CentresOverMainAndStepsBy24) {
  EXPECT_EQ(commands::cascade_position(100, 50, 2880, 1800, 2, 0), std::make_pair(390, 155));
  EXPECT_EQ(commands::cascade_position(100, 50, 2880, 1800, 2, 1), std::make_pair(414, 179));
  EXPECT_EQ(commands::cascade_position(100, 50, 2880, 1800, 2, 8), std::make_pair(390, 155));
  EXPECT_EQ(commands::cascade_position(100, 50, 2880, 1800, 2, 15), std::make_pair(390 + 168, 155 + 168));
  // A main window smaller than a compose window: no centring term.
  EXPECT_EQ(commands::cascade_position(10, 20, 600, 500, 1, 2), std::make_pair(58, 68));
  // A main window left of the origin keeps its sign: -300 + 340 = 40.
  EXPECT_EQ(commands::cascade_position(-300, 0, 1440, 900, 1, 0), std::make_pair(40, 130));
}

// The three rules differ: ids take hyphens and have no bound at 500 characters, tabs may be empty
// but take no hyphen, and sound names need 1 to 32 characters. The bytes C3 A9 are one accented
// letter in UTF-8, refused by all three.
TEST(WindowArguments, IdsTabsAndSoundNames) {
  const std::string long_id(500, 'x'), name32(32, 'x'), name33(33, 'x');
  for (const std::string& ok :
       {std::string("a"), std::string("0f8fad5b-d9cb-469f-a165-70867728950e"), std::string("-"), long_id})
    EXPECT_TRUE(commands::valid_compose_id(ok)) << ok;
  for (const char* bad : {"", "a b", "a_b", "\xc3\xa9", "a/b", "a.b"})
    EXPECT_FALSE(commands::valid_compose_id(bad)) << bad;
  for (const char* ok : {"", "ai", "accounts", "Tab2"}) EXPECT_TRUE(commands::valid_settings_tab(ok)) << ok;
  for (const char* bad : {"a-b", "a b", "\xc3\xa9", "../x"}) EXPECT_FALSE(commands::valid_settings_tab(bad)) << bad;
  for (const std::string& ok : {std::string("Bottle"), std::string("a"), name32})
    EXPECT_TRUE(commands::valid_sound_name(ok)) << ok;
  for (const std::string& bad : {std::string(""), std::string("Bot tle"), std::string("Bottle.aiff"),
                                 std::string("Sub-marine"), name33, std::string("\xc3\xa9")})
    EXPECT_FALSE(commands::valid_sound_name(bad)) << bad;
}

TEST(Sounds, EveryInterfaceNameHasADistinctThemeEvent) {
  std::set<std::string_view> events;
  for (const char* name : {"Basso", "Blow", "Bottle", "Frog", "Funk", "Glass", "Hero", "Morse", "Ping", "Pop", "Purr",
                           "Sosumi", "Submarine", "Tink"}) {
    auto e = platform::framework::sound_event_id(name);
    ASSERT_TRUE(e) << name;
    // insert reports false for a value already in the set, which is how two names sharing an event
    // would show up.
    EXPECT_TRUE(events.insert(*e).second) << name;
  }
  EXPECT_EQ(platform::framework::sound_event_id("Bottle"), "message-new-email");
  // The lookup is case-sensitive and goes one way: an event id is not accepted as a name.
  for (const char* none : {"bottle", "Nope", "", "message-new-email"})
    EXPECT_FALSE(platform::framework::sound_event_id(none)) << none;
}

TEST(Sounds, PlayingInTheTestDesktopReturns) {
  // gtk_init_check reports a missing display as false, where gtk_init would end the whole test
  // program.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (scripts/with-desktop)";
  // No sound server here: each play must still come back, twice in a row (stop, then play).
  commands::play_named_sound("Bottle");
  commands::play_named_sound("Bottle");
  commands::play_named_sound("Nope");
  SUCCEED();
}
