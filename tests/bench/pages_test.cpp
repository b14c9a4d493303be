// The benchmarks' count of a process tree's distinct physical pages: a page two processes map is
// counted once, and a page only one of them maps is counted too.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "startup/pages.hpp"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// A child made by fork, sharing the parent's pages until either writes them; it touches a region
// of its own, says so on the pipe, and waits for the parent to close the other pipe.
struct Child {
  pid_t pid = -1;
  int done_fd = -1;

  explicit Child(std::size_t own_bytes) {
    int ready[2], done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      void* own = ::mmap(nullptr, own_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (own != MAP_FAILED) std::memset(own, 0x5a, own_bytes);
      char c = 1;
      (void)!::write(ready[1], &c, 1);
      (void)!::read(done[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    done_fd = done[1];
  }
  ~Child() {
    if (done_fd >= 0) ::close(done_fd);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

TEST(DistinctPages, CountsAPageSharedByTwoProcessesOnceAndEachOwnPage) {
  const std::size_t shared_bytes = 16 * kMiB, own_bytes = 8 * kMiB;
  void* shared = ::mmap(nullptr, shared_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  std::memset(shared, 0xa5, shared_bytes);

  Child child(own_bytes);
  ASSERT_GT(child.pid, 0);
  const auto parent_alone = bench::distinct_pages({::getpid()});
  const auto both = bench::distinct_pages({::getpid(), child.pid});
  ASSERT_EQ(both.processes, 2);
  EXPECT_EQ(parent_alone.by_frame, both.by_frame);

  const long shared_kib = static_cast<long>(shared_bytes / 1024), own_kib = static_cast<long>(own_bytes / 1024);
  EXPECT_GE(parent_alone.kib, shared_kib);
  // The child's own region is there; the pages it shares with the parent are not there twice
  // (a small allowance for its stack and the pages it wrote after the fork).
  EXPECT_GE(both.kib - parent_alone.kib, own_kib);
  EXPECT_LT(both.kib - parent_alone.kib, own_kib + shared_kib / 2);
  ::munmap(shared, shared_bytes);
}

TEST(DistinctPages, SkipsAProcessThatIsGone) {
  const auto none = bench::distinct_pages({});
  EXPECT_EQ(none.kib, 0);
  EXPECT_EQ(none.processes, 0);
  // No process has this id (beyond the kernel's largest).
  const auto gone = bench::distinct_pages({::getpid(), 1 << 30});
  EXPECT_EQ(gone.processes, 1);
  EXPECT_GT(gone.kib, 0);
}

}  // namespace
