// The window's kept picture: which files are read at all (bounded, the header checked before any
// pixel is decoded) and which pictures may be shown for what the window is about to show.
#include "platform/framework/snapshot.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fw = platform::framework;

namespace {

// The start of a PNG of w x h pixels: its signature and header chunk, as far as the reader looks.
std::string png_head(std::uint32_t w, std::uint32_t h) {
  // The literal holds no zero byte, so the plain string constructor takes all 8 bytes of the
  // signature.
  std::string out = "\x89PNG\r\n\x1a\n";
  // PNG keeps its numbers most significant byte first, so the shift runs 24, 16, 8, 0: 1440
  // (0x5A0) is written as 00 00 05 A0.
  auto be = [&out](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  be(13);
  out += "IHDR";
  be(w);
  be(h);
  // The length is passed because these bytes contain zeros: without it the string would end after
  // the second one. The head comes to 29 bytes and has no checksum after the header chunk.
  out += std::string("\x08\x06\x00\x00\x00", 5);
  return out;
}

// Width and height are counted before scaling, so the picture that belongs to these facts has 720
// x 2 = 1440 by 450 x 2 = 900 pixels.
const fw::SnapshotFacts kFacts{.key = R"(["a","b"])", .width = 720, .height = 450, .scale = 2, .theme = "light"};

// The picture's bytes must follow the second newline directly, which is why callers append
// png_head to this.
std::string facts_line(const std::string& json) { return "LPSNAP1\n" + json + "\n"; }

}  // namespace

TEST(SnapshotFile, ReadsWhatWasWrittenAndRefusesDamagedOrOutOfRangeFiles) {
  // The text after the head is no valid PNG data. That it comes back unchanged shows the reader
  // hands on what follows the header without decoding it.
  const std::string png = png_head(1440, 900) + "rest of the picture";
  const std::string good = fw::snapshot_file(kFacts, png);
  auto read = fw::read_snapshot(good);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->facts, kFacts);
  EXPECT_EQ(read->png, png);

  // With scale 1 the matching picture is exactly 10 x 20 pixels; the cases below depart from this
  // pair.
  const std::string line = R"({"key":"k","width":10,"height":20,"scale":1,"theme":"dark"})";
  struct Case {
    const char* name;
    std::string bytes;
    bool read;
  };
  // Where a number is out of range, the picture mostly matches it, so that only the range can
  // refuse the file: scale 5 comes with 50 x 100 pixels, width 9000 at scale 2 with 18000. The
  // overlong key alone fills the allowed facts length, and the JSON around it goes past it. The
  // PNG cut to 20 bytes ends right after its width, before the height.
  const std::vector<Case> cases = {
      {"as written by hand", facts_line(line) + png_head(10, 20), true},
      {"empty", "", false},
      {"another format's mark", "LPSNAP2\n" + line + "\n" + png_head(10, 20), false},
      {"no end to the facts", "LPSNAP1\n" + line, false},
      {"facts longer than allowed",
       facts_line(R"({"key":")" + std::string(fw::kSnapshotMaxFactsBytes, 'k') +
                  R"(","width":10,"height":20,"scale":1,"theme":"dark"})") +
           png_head(10, 20),
       false},
      {"facts not JSON", facts_line("{key:") + png_head(10, 20), false},
      {"facts not an object", facts_line("[1]") + png_head(10, 20), false},
      {"no key", facts_line(R"({"width":10,"height":20,"scale":1,"theme":"dark"})") + png_head(10, 20), false},
      {"key not a text", facts_line(R"({"key":1,"width":10,"height":20,"scale":1,"theme":"dark"})") + png_head(10, 20),
       false},
      {"width a fraction",
       facts_line(R"({"key":"k","width":10.5,"height":20,"scale":1,"theme":"dark"})") + png_head(10, 20), false},
      {"width 0", facts_line(R"({"key":"k","width":0,"height":20,"scale":1,"theme":"dark"})") + png_head(0, 20), false},
      {"negative height", facts_line(R"({"key":"k","width":10,"height":-20,"scale":1,"theme":"dark"})"), false},
      {"scale 0", facts_line(R"({"key":"k","width":10,"height":20,"scale":0,"theme":"dark"})") + png_head(0, 0), false},
      {"scale too large",
       facts_line(R"({"key":"k","width":10,"height":20,"scale":5,"theme":"dark"})") + png_head(50, 100), false},
      {"wider than any screen",
       facts_line(R"({"key":"k","width":9000,"height":20,"scale":2,"theme":"dark"})") + png_head(18000, 40), false},
      {"a picture of another width", facts_line(line) + png_head(11, 20), false},
      {"a picture of another height", facts_line(line) + png_head(10, 40), false},
      {"a picture not scaled",
       facts_line(R"({"key":"k","width":10,"height":20,"scale":2,"theme":"dark"})") + png_head(10, 20), false},
      {"not a PNG", facts_line(line) + "GIF89a" + std::string(30, '\0'), false},
      {"the PNG cut short", facts_line(line) + png_head(10, 20).substr(0, 20), false},
      {"no picture", facts_line(line), false},
      {"larger than allowed", facts_line(line) + png_head(10, 20) + std::string(fw::kSnapshotMaxBytes, '\0'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::read_snapshot(c.bytes).has_value(), c.read) << c.name;
}

TEST(SnapshotFile, IsShownOnlyForTheKeySizeScaleAndThemeItWasMadeFor) {
  // Each case changes its own copy of kFacts, so it differs from the stored facts only in the
  // fields it names.
  auto with = [](auto change) {
    fw::SnapshotFacts f = kFacts;
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    fw::SnapshotFacts now;
    bool fits;
  };
  // Width and height of 0 together mean any size fits. A height of 0 does not excuse a wrong
  // width: 1440 against 720 is refused. One pixel of difference is enough, and the order of the
  // accounts in the key counts.
  const std::vector<Case> cases = {
      {"the same", kFacts, true},
      {"size not known yet", with([](auto& f) { f.width = f.height = 0; }), true},
      {"another account list", with([](auto& f) { f.key = R"(["a"])"; }), false},
      {"one more account", with([](auto& f) { f.key = R"(["a","b","c"])"; }), false},
      {"the accounts in another order", with([](auto& f) { f.key = R"(["b","a"])"; }), false},
      {"no accounts", with([](auto& f) { f.key = "[]"; }), false},
      {"narrower", with([](auto& f) { f.width -= 1; }), false},
      {"taller", with([](auto& f) { f.height += 1; }), false},
      {"another width, height not known", with([](auto& f) { f.width = 1440, f.height = 0; }), false},
      {"another scale", with([](auto& f) { f.scale = 1; }), false},
      {"the other theme", with([](auto& f) { f.theme = "dark"; }), false},
  };
  // The stored picture's facts go first and the window's second; the unknown size is tried only on
  // the window's side.
  for (const auto& c : cases) EXPECT_EQ(fw::snapshot_fits(kFacts, c.now), c.fits) << c.name;
}

TEST(SnapshotFile, ReadsNoFileLargerThanAPictureMayBeNorThroughALink) {
  // The process id keeps runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("snapshot-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string small = fw::snapshot_file(kFacts, png_head(1440, 900));
  {
    std::ofstream(dir / "small") << small;
    // This starts as a valid file and goes over the limit by the length of small, so only its size
    // can refuse it. The block closes the stream, which puts all bytes on disk before the file is
    // read.
    std::ofstream large(dir / "large");
    large << small;
    large << std::string(fw::kSnapshotMaxBytes, '\0');
  }
  // The link leads to the file that is accepted, so its refusal comes from being a link and not
  // from its contents.
  std::filesystem::create_symlink(dir / "small", dir / "link");
  struct Case {
    const char* name;
    bool read;
  };
  const std::vector<Case> cases = {{"small", true}, {"large", false}, {"link", false}, {"missing", false}};
  for (const auto& c : cases) {
    auto bytes = fw::read_snapshot_bytes((dir / c.name).string());
    EXPECT_EQ(bytes.has_value(), c.read) << c.name;
    if (bytes) {
      EXPECT_EQ(*bytes, small);
    }
  }
  std::filesystem::remove_all(dir);
}
