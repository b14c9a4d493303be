#pragma once
// The physical memory a process tree holds, every page counted once however many of the tree's
// processes map it (a library's code, a shared-memory buffer between the core and a web process).
// PSS splits such a page between its users, also those outside the tree; a sum of RSS counts it
// once per process. This counts frames: for every mapped region that has resident pages
// (/proc/PID/smaps) the page-frame numbers are read from /proc/PID/pagemap, and the distinct ones
// are counted. The kernel hides frame numbers from a reader without CAP_SYS_ADMIN; then the count
// falls back to the private pages of each process (USS) plus the shared pages of each mapping
// counted once, a mapping being known across processes by its file (device, inode, offset) or,
// for anonymous memory, by its address range. Pages swapped out have no frame to compare and are
// counted per process in both methods.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace bench {

struct DistinctPages {
  long kib = 0;           // resident, each page once
  long swapped_kib = 0;   // swapped out, per process
  bool by_frame = false;  // frame numbers from pagemap; false: USS plus shared mappings once
  int processes = 0;      // processes whose maps could be read
};

inline const char* method_name(bool by_frame) {
  return by_frame ? "page frames from /proc/PID/pagemap, each counted once"
                  : "USS per process + each shared mapping counted once (pagemap frame numbers not readable)";
}

namespace pages_detail {

// One region of /proc/PID/smaps with the fields the two methods read (KiB).
struct Region {
  std::uint64_t start = 0, end = 0, offset = 0, inode = 0;
  std::string device, path;
  long rss = 0, shared = 0, priv = 0, swap = 0;
};

inline long field_kib(const std::string& line, std::size_t name_length) {
  return std::strtol(line.c_str() + name_length, nullptr, 10);
}

inline bool starts(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

inline std::vector<Region> regions_of(int pid, bool& readable) {
  std::vector<Region> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  readable = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line)) {
    // A region's first line: "start-end perms offset dev inode [path]"; its fields start with a
    // capital letter followed by a colon.
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      Region r;
      char perms[8] = {}, device[32] = {};
      unsigned long long start = 0, end = 0, offset = 0, inode = 0;
      int consumed = 0;
      if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %31s %llu %n", &start, &end, perms, &offset, device, &inode,
                      &consumed) < 6)
        continue;
      r.start = start;
      r.end = end;
      r.offset = offset;
      r.inode = inode;
      r.device = device;
      if (consumed > 0 && static_cast<std::size_t>(consumed) <= line.size()) r.path = line.substr(consumed);
      out.push_back(std::move(r));
      continue;
    }
    if (out.empty()) continue;
    Region& r = out.back();
    if (starts(line, "Rss:"))
      r.rss = field_kib(line, 4);
    else if (starts(line, "Shared_Clean:"))
      r.shared += field_kib(line, 13);
    else if (starts(line, "Shared_Dirty:"))
      r.shared += field_kib(line, 13);
    else if (starts(line, "Private_Clean:"))
      r.priv += field_kib(line, 14);
    else if (starts(line, "Private_Dirty:"))
      r.priv += field_kib(line, 14);
    else if (starts(line, "Swap:"))
      r.swap = field_kib(line, 5);
  }
  return out;
}

constexpr std::uint64_t kPresent = 1ULL << 63;
constexpr std::uint64_t kSwapped = 1ULL << 62;
constexpr std::uint64_t kFrameMask = (1ULL << 55) - 1;

// Appends the frames of the resident pages of `regions`; false when a present page shows no
// frame number (hidden from this reader) or pagemap cannot be read.
inline bool frames_of(int pid, const std::vector<Region>& regions, long page_size, std::vector<std::uint64_t>& frames,
                      long& swapped_pages) {
  int fd = ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<std::uint64_t> chunk(4096);
  bool ok = true;
  for (const auto& r : regions) {
    if (r.rss == 0 && r.swap == 0) continue;
    if (r.path == "[vsyscall]") continue;  // above the user address range pagemap covers
    const auto first = r.start / static_cast<std::uint64_t>(page_size);
    const auto last = r.end / static_cast<std::uint64_t>(page_size);
    for (auto page = first; ok && page < last;) {
      const auto n = std::min<std::uint64_t>(chunk.size(), last - page);
      const ssize_t got =
          ::pread(fd, chunk.data(), n * sizeof(std::uint64_t), static_cast<off_t>(page * sizeof(std::uint64_t)));
      if (got <= 0) break;  // the region went away since smaps was read
      const auto entries = static_cast<std::uint64_t>(got) / sizeof(std::uint64_t);
      for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t e = chunk[i];
        if (e & kPresent) {
          const std::uint64_t frame = e & kFrameMask;
          if (frame == 0) {
            ok = false;
            break;
          }
          frames.push_back(frame);
        } else if (e & kSwapped) {
          ++swapped_pages;
        }
      }
      page += entries;
    }
    if (!ok) break;
  }
  ::close(fd);
  return ok;
}

}  // namespace pages_detail

inline DistinctPages distinct_pages(const std::vector<int>& pids) {
  using namespace pages_detail;
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const long page_kib = page_size / 1024;
  std::vector<std::pair<int, std::vector<Region>>> maps;
  for (int pid : pids) {
    bool readable = false;
    auto regions = regions_of(pid, readable);
    if (readable && !regions.empty()) maps.emplace_back(pid, std::move(regions));
  }
  DistinctPages out;
  out.processes = static_cast<int>(maps.size());

  std::vector<std::uint64_t> frames;
  long swapped_pages = 0;
  bool by_frame = !maps.empty();
  for (const auto& [pid, regions] : maps)
    if (!(by_frame = frames_of(pid, regions, page_size, frames, swapped_pages))) break;
  if (by_frame) {
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    out.by_frame = true;
    out.kib = static_cast<long>(frames.size()) * page_kib;
    out.swapped_kib = swapped_pages * page_kib;
    return out;
  }

  // The largest shared share of each mapping seen in any process: the processes that map a
  // library see the same resident pages of it, as far as smaps can tell.
  std::map<std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t, std::string>, long> shared;
  for (const auto& [pid, regions] : maps) {
    for (const auto& r : regions) {
      out.kib += r.priv;
      out.swapped_kib += r.swap;
      if (r.shared == 0) continue;
      auto key = r.inode != 0 ? std::tuple{r.device, r.inode, r.offset, r.end - r.start, std::string()}
                              : std::tuple{std::string("anon"), r.start, r.end, std::uint64_t{0}, r.path};
      long& kept = shared[key];
      kept = std::max(kept, r.shared);
    }
  }
  for (const auto& [key, kib] : shared) out.kib += kib;
  return out;
}

}  // namespace bench
