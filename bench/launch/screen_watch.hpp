#pragma once
// Grabs a part of the screen from the X server, as a user sees it, every few milliseconds on a
// thread of its own, and notes each time that part changed, with a hash of its pixels. Kept apart
// from the rest of the benchmark: Xlib's headers define macros (None, Status, …) that clash with
// the program's own names.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace bench {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class ScreenWatch {
public:
  struct Change {
    double at;  // what `clock` said when the grab was made
    std::uint64_t hash;
  };

  ScreenWatch(ScreenRect rect, std::function<double()> clock);
  ~ScreenWatch();
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;

  void start();
  // Stops grabbing; the changes seen until then, the first grab first.
  const std::vector<Change>& finish();

private:
  void poll();

  ScreenRect rect_;
  std::function<double()> clock_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::vector<Change> changes_;
};

}  // namespace bench
