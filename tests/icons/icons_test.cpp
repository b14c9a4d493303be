// File-type icons: the extension rule, real icons from the desktop's theme, and the cache.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "icons/icons.hpp"

namespace {

const std::string kPrefix = "data:image/png;base64,";

// Runs the command as a task and turns the main loop (this thread) until it answers.
platform::json::Value call(std::shared_ptr<icons::IconCache> cache, std::string ext, bool turn_loop = true) {
  std::atomic<bool> done = false;
  platform::json::Value out;
  // The lambda captures nothing and takes all it needs as parameters: these live in the coroutine
  // frame, while captures would sit in a temporary that dies with this statement. The two
  // references stay valid because call() does not return before `done` is set.
  platform::runtime::Runtime::shared().spawn([](std::shared_ptr<icons::IconCache> c, std::string e,
                                                platform::json::Value& o,
                                                std::atomic<bool>& d) -> platform::runtime::Task<void> {
    o = co_await icons::file_icon(std::move(c), std::move(e));
    // Must stay after the write to `out`: the waiting loop reads `out` as soon as it sees true,
    // and the atomic store makes the finished answer visible to it.
    d = true;
  }(std::move(cache), std::move(ext), out, done));
  while (!done) {
    // FALSE keeps the iteration from blocking, so `done` is checked again about every millisecond.
    // With turn_loop false, an answer that depends on the main loop would never arrive and call()
    // would hang.
    if (turn_loop) g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return out;
}

bool is_png_url(const platform::json::Value& v) {
  if (!v.is_string()) return false;
  std::string s = v.get<std::string>();
  if (!s.starts_with(kPrefix)) return false;
  gsize n = 0;
  guchar* bytes = g_base64_decode(s.c_str() + kPrefix.size(), &n);
  // The length test comes first, so eight bytes exist before the string is built. It also asks for
  // something after the eight-byte PNG signature.
  bool png = n > 8 && std::string(reinterpret_cast<char*>(bytes), 8) == "\x89PNG\r\n\x1a\n";
  g_free(bytes);
  return png;
}

}  // namespace

TEST(FileIconExtension, Normalises) {
  // Leading dots go and letters become lower case, then an inner dot or any other sign refuses the
  // whole name. Sixteen letters pass and seventeen do not.
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {{"pdf", "pdf"},
               {".PDF", "pdf"},
               {"..Pdf", "pdf"},
               {"gz", "gz"},
               {"tar.gz", std::nullopt},
               {"", std::nullopt},
               {"...", std::nullopt},
               {"abcdefghijklmnop", "abcdefghijklmnop"},
               {"abcdefghijklmnopq", std::nullopt},
               {"x-y", std::nullopt},
               {"a b", std::nullopt},
               {"\xc3\xa9", std::nullopt},
               {"../etc", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(icons::normalize_extension(c.in), c.out) << c.in;
  // The explicit length keeps the NUL inside the view; as a plain C string the input would end at
  // "p".
  EXPECT_EQ(icons::normalize_extension(std::string_view("p\0f", 3)), std::nullopt);
}

TEST(FileIcon, GivesPngDataUrlsAndCachesThem) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (scripts/with-desktop)";
  auto cache = std::make_shared<icons::IconCache>();
  for (const char* ext : {"pdf", ".PNG", "zzqq", "none"}) {
    auto v = call(cache, ext);
    EXPECT_TRUE(is_png_url(v)) << ext << ": " << v.dump().substr(0, 80);
  }
  for (const char* ext : {"", "tar.gz", "abcdefghijklmnopq"}) EXPECT_TRUE(call(cache, ext).is_null()) << ext;
  {
    std::lock_guard lock(cache->mutex);
    // One entry for each of the four accepted names; the three refused ones leave nothing behind.
    EXPECT_EQ(cache->entries.size(), 4u);
    EXPECT_TRUE(cache->entries.contains("png"));
  }
  // A cached answer needs no main loop: the main thread is never asked again.
  auto again = call(cache, "PDF", false);
  EXPECT_TRUE(is_png_url(again));
  // A stored miss is answered as null from the cache as well.
  {
    std::lock_guard lock(cache->mutex);
    cache->entries["qqq"] = std::nullopt;
  }
  EXPECT_TRUE(call(cache, "qqq", false).is_null());
}
