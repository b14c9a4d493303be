// The first-use loader: a missing library or function gives the feature's sentence and nothing
// else, a present library gives working functions, and any number of first callers at once load
// it exactly once.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/dynlib/dynlib.hpp"

// Drives the loader with small probe libraries and with a library name that doesn't exist. Each
// fill function opens a library, resolves two functions into a Probe and lets complete() report
// what was missing. OnFirstUse runs the fill at the first get(), keeps the outcome, and shows the
// feature's sentence in place of the loader's detail. The declarations here serve only to type the
// pointers through decltype: calls go through what was resolved, so the test needs no link to the
// probes.
extern "C" int lp_probe_answer();
extern "C" int lp_probe_loads();

namespace {

namespace dl = platform::dynlib;

constexpr const char* kSentence = "Probes are not available on this desktop.";

struct Probe {
  decltype(&lp_probe_answer) answer;
  decltype(&lp_probe_loads) loads;
};

struct Case {
  const char* name;
  dl::OnFirstUse<Probe>::Fill fill;
  bool works;
};

std::expected<void, std::string> fill_missing_library(Probe& f) {
  auto lib = dl::Library::open("liblarkpost-no-such-library.so.0");
  if (!lib) return std::unexpected(lib.error());
  lib->resolve(f.answer, "lp_probe_answer").resolve(f.loads, "lp_probe_loads");
  return lib->complete();
}

// The library opens and the first function is found, so the failure shows only in complete(). A
// half-filled Probe must not count as working.
std::expected<void, std::string> fill_missing_function(Probe& f) {
  auto lib = dl::Library::open(LP_DYNLIB_PROBE);
  if (!lib) return std::unexpected(lib.error());
  lib->resolve(f.answer, "lp_probe_answer").resolve(f.loads, "lp_probe_no_such_function");
  return lib->complete();
}

std::expected<void, std::string> fill_present(Probe& f) {
  auto lib = dl::Library::open(LP_DYNLIB_PROBE);
  if (!lib) return std::unexpected(lib.error());
  lib->resolve(f.answer, "lp_probe_answer").resolve(f.loads, "lp_probe_loads");
  return lib->complete();
}

TEST(Dynlib, MissingLibraryOrFunctionGivesTheFeaturesSentence) {
  const std::vector<Case> cases = {
      {"missing library", fill_missing_library, false},
      {"missing function", fill_missing_function, false},
      {"present", fill_present, true},
  };
  for (const Case& c : cases) {
    dl::OnFirstUse<Probe> lib(kSentence, c.fill);
    const auto& first = lib.get();
    ASSERT_EQ(first.has_value(), c.works) << c.name;
    if (c.works) {
      EXPECT_EQ(first->answer(), 42) << c.name;
      // The probe counts runs of its constructor. An earlier case opened the same library, but the
      // count is 1 either way: a library still loaded isn't constructed again, and one loaded anew
      // starts from zero.
      EXPECT_EQ(first->loads(), 1) << c.name;
    } else {
      EXPECT_EQ(first.error(), kSentence) << c.name;
    }
    // Asking again gives the same outcome, not a second try.
    EXPECT_EQ(&lib.get(), &first) << c.name;
  }
}

TEST(Dynlib, LoaderDetailNamesWhatIsMissing) {
  auto none = dl::Library::open("liblarkpost-no-such-library.so.0");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("liblarkpost-no-such-library.so.0"), std::string::npos) << none.error();

  auto probe = dl::Library::open(LP_DYNLIB_PROBE);
  ASSERT_TRUE(probe) << probe.error();
  decltype(&lp_probe_answer) answer = nullptr;
  decltype(&lp_probe_loads) loads = nullptr;
  // A missing function doesn't break the chain: its pointer stays null and the name is kept for
  // complete() to report.
  probe->resolve(answer, "lp_probe_answer").resolve(loads, "lp_probe_no_such_function");
  EXPECT_NE(answer, nullptr);
  EXPECT_EQ(loads, nullptr);
  auto complete = probe->complete();
  ASSERT_FALSE(complete);
  EXPECT_NE(complete.error().find("lp_probe_no_such_function"), std::string::npos) << complete.error();
}

// Counts runs of the fill function apart from the probe's own count, which would stay at 1 even if
// two threads opened the library, since a second dlopen runs no constructors.
std::atomic<int> fills{0};

std::expected<void, std::string> fill_once_probe(Probe& f) {
  fills.fetch_add(1);
  // A library path of its own, so that the tests that open the other probe can't have loaded this
  // one already.
  auto lib = dl::Library::open(LP_DYNLIB_PROBE_ONCE);
  if (!lib) return std::unexpected(lib.error());
  lib->resolve(f.answer, "lp_probe_answer").resolve(f.loads, "lp_probe_loads");
  return lib->complete();
}

TEST(Dynlib, ConcurrentFirstUseLoadsOnce) {
  // Nothing loads the library before its first use.
  EXPECT_EQ(dlopen(LP_DYNLIB_PROBE_ONCE, RTLD_NOW | RTLD_NOLOAD), nullptr);
  dl::OnFirstUse<Probe> lib(kSentence, fill_once_probe);
  constexpr int kThreads = 16;
  // Holds the threads back until all 16 have arrived, so that their first calls of get() meet as
  // closely as possible.
  std::latch start(kThreads);
  std::vector<const std::expected<Probe, std::string>*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // The vector has its full size beforehand and each thread writes its own element, so no lock
      // is needed. The joins come before the elements are read.
      seen[i] = &lib.get();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(fills.load(), 1);
  for (const auto* s : seen) {
    // The same address for all shows one stored outcome, not equal copies.
    ASSERT_EQ(s, seen.front());
    ASSERT_TRUE(*s) << s->error();
  }
  EXPECT_EQ((*seen.front())->answer(), 42);
  EXPECT_EQ((*seen.front())->loads(), 1);
  EXPECT_EQ(lib.get().value().answer, seen.front()->value().answer);
  EXPECT_EQ(fills.load(), 1);
}

}  // namespace
