/*
 * Polls one rectangle of the root window, hashes each grab and appends a timestamped entry when
 * the hash differs from the previous one. start() runs the loop on thread_; finish(), which the
 * destructor also calls, sets stop_ and joins. Only stop_ is atomic: rect_ and changes_ belong to
 * the polling thread until that join. stop_ is never reset, so one object serves one run.
 */
#include "launch/screen_watch.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

namespace {

// LARKPOST_BENCH_FRAMES=FOLDER keeps the first changes of a run there as PPM images, to see what
// differs between two frames.
void keep_frame(XImage* image, int width, int height, std::size_t index) {
  const char* dir = std::getenv("LARKPOST_BENCH_FRAMES");
  if (!dir || index >= 12 || image->bits_per_pixel != 32) return;
  std::ofstream out(std::string(dir) + "/" + std::to_string(::getpid()) + "-" + std::to_string(index) + ".ppm",
                    std::ios::binary);
  out << "P6\n" << width << ' ' << height << "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The shifts expect red in bits 16 to 23 and blue lowest: 0x336699 is written as 33, 66, 99.
      const unsigned long p = XGetPixel(image, x, y);
      const char rgb[3] = {static_cast<char>((p >> 16) & 0xff), static_cast<char>((p >> 8) & 0xff),
                           static_cast<char>(p & 0xff)};
      out.write(rgb, 3);
    }
}

}  // namespace

ScreenWatch::ScreenWatch(ScreenRect rect, std::function<double()> clock) : rect_(rect), clock_(std::move(clock)) {
  changes_.reserve(4096);
}

ScreenWatch::~ScreenWatch() { finish(); }

void ScreenWatch::start() {
  thread_ = std::thread([this] { poll(); });
}

const std::vector<ScreenWatch::Change>& ScreenWatch::finish() {
  stop_ = true;
  // The check lets finish() run without start(), or again from the destructor.
  if (thread_.joinable()) thread_.join();
  return changes_;
}

void ScreenWatch::poll() {
  Display* d = XOpenDisplay(nullptr);
  // Without a display the list of changes stays empty.
  if (!d) return;
  const Window root = DefaultRootWindow(d);
  // A part outside the screen is an X error, which ends the process: the part is cut to the screen.
  XWindowAttributes screen{};
  XGetWindowAttributes(d, root, &screen);
  // The width shrinks before x is zeroed, since it needs the old x: x -20 with width 100 becomes x
  // 0 with width 80.
  if (rect_.x < 0) rect_.width += rect_.x, rect_.x = 0;
  if (rect_.y < 0) rect_.height += rect_.y, rect_.y = 0;
  if (rect_.x + rect_.width > screen.width) rect_.width = screen.width - rect_.x;
  if (rect_.y + rect_.height > screen.height) rect_.height = screen.height - rect_.y;
  if (rect_.width <= 0 || rect_.height <= 0) {
    XCloseDisplay(d);
    return;
  }
  std::uint64_t last = 0;
  while (!stop_) {
    XImage* image = XGetImage(d, root, rect_.x, rect_.y, static_cast<unsigned>(rect_.width),
                              static_cast<unsigned>(rect_.height), AllPlanes, ZPixmap);
    const double at = clock_();
    if (image) {
      // FNV-1a over the rows' bytes.
      std::uint64_t hash = 1469598103934665603ull;
      const auto* bytes = reinterpret_cast<const unsigned char*>(image->data);
      // Rows may be padded up to bytes_per_line; hashing only the pixels' bytes keeps padding from
      // counting as a change.
      const std::size_t row_bytes =
          static_cast<std::size_t>(rect_.width) * static_cast<std::size_t>(image->bits_per_pixel / 8);
      for (int y = 0; y < rect_.height; ++y)
        for (std::size_t i = 0; i < row_bytes; ++i)
          hash = (hash ^ bytes[static_cast<std::size_t>(y) * static_cast<std::size_t>(image->bytes_per_line) + i]) *
                 1099511628211ull;
      // The first grab is recorded whatever its hash. Later ones compare with the grab just
      // before, so A, B, A gives three entries.
      if (changes_.empty() || hash != last) {
        keep_frame(image, rect_.width, rect_.height, changes_.size());
        changes_.push_back({at, hash});
      }
      XDestroyImage(image);
      last = hash;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  XCloseDisplay(d);
}

}  // namespace bench
