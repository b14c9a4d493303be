#pragma once
// Memory of a process tree, as the start-up and launch benchmarks report it: the RSS peaks summed
// (shared pages counted once per process, so an over-count) and the proportional set size (PSS,
// from /proc/PID/smaps_rollup: every shared page split between the processes that map it) summed
// per kind of process: the core, WebKit's web processes, its network process, and anything else
// below the root (sandbox helpers, D-Bus proxies), and the tree's distinct physical pages, each
// counted once (pages.hpp says how).
#include <dirent.h>
#include <glob.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "startup/pages.hpp"

namespace bench {

inline double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The renderer choice the application makes: without a GPU render node, WebKit's DMABuf renderer
// only costs start-up time and memory, so it is turned off before the first web context exists.
// The bare program makes the same choice, so the two compare like with like.
inline bool has_render_node() {
  glob_t found{};
  bool any = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

inline long status_kib(int pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  return 0;
}

inline long pss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  return 0;
}

inline int parent_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return -1;
  std::istringstream rest(stat.substr(close + 2));
  char state;
  int ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// The program name of a process: the last segment of argv[0].
inline std::string program_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string arg0;
  std::getline(in, arg0, '\0');
  auto slash = arg0.rfind('/');
  return slash == std::string::npos ? arg0 : arg0.substr(slash + 1);
}

// The root and every process below it.
inline std::vector<int> tree_of(int root) {
  std::map<int, int> parent;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d))
      if (int pid = std::atoi(e->d_name); pid > 0) parent[pid] = parent_of(pid);
    closedir(d);
  }
  std::vector<int> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const auto& [pid, ppid] : parent)
      if (ppid == out[i]) out.push_back(pid);
  return out;
}

struct TreeMemory {
  long rss_peak_kib = 0;                                           // sum of VmHWM
  long core_kib = 0, web_kib = 0, network_kib = 0, other_kib = 0;  // PSS
  int web_processes = 0, processes = 0;
  long distinct_kib = 0;  // resident pages of the whole tree, each once
  bool distinct_by_frame = false;
  long pss_kib() const { return core_kib + web_kib + network_kib + other_kib; }
};

// The distinct pages cost a walk of every mapped page of the tree: asked for where they are printed.
inline TreeMemory tree_memory(int root, bool count_distinct = false) {
  TreeMemory m;
  const auto tree = tree_of(root);
  for (int pid : tree) {
    long pss = bench::pss_kib(pid);
    m.rss_peak_kib += status_kib(pid, "VmHWM:");
    ++m.processes;
    std::string name = program_of(pid);
    if (pid == root)
      m.core_kib += pss;
    else if (name == "WebKitWebProcess") {
      m.web_kib += pss;
      ++m.web_processes;
    } else if (name == "WebKitNetworkProcess")
      m.network_kib += pss;
    else
      m.other_kib += pss;
  }
  if (count_distinct) {
    const auto pages = distinct_pages(tree);
    m.distinct_kib = pages.kib + pages.swapped_kib;
    m.distinct_by_frame = pages.by_frame;
  }
  return m;
}

// With LARKPOST_BENCH_DUMP naming a folder, the tree's memory is also copied there for a reader to
// break down: per process its smaps, status and thread names, in files named
// <tag>-<pid>-<program>.{smaps,status,threads}; each call overwrites the files of the previous one, so the
// folder holds the last sample of every run.
inline void dump_tree(int root, const char* tag) {
  const char* dir = std::getenv("LARKPOST_BENCH_DUMP");
  if (!dir || !*dir) return;
  for (int pid : tree_of(root)) {
    const std::string base = std::string(dir) + "/" + tag + "-" + std::to_string(pid) + "-" + program_of(pid);
    for (const char* what : {"smaps", "status"}) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
      std::ofstream out(base + "." + what, std::ios::binary);
      out << in.rdbuf();
    }
    // The names of its threads, one a line.
    std::ofstream names(base + ".threads");
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names << name << "\n";
      }
      closedir(d);
    }
  }
}

// One line a child run prints: "<ms> <rss> <core> <web> <network> <other> <distinct> <by frame>"
// (KiB; the last is 1 when the distinct pages were counted by frame number).
inline std::string memory_line(double ms, const TreeMemory& m) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "%.1f %ld %ld %ld %ld %ld %ld %d\n", ms, m.rss_peak_kib, m.core_kib, m.web_kib,
                m.network_kib, m.other_kib, m.distinct_kib, m.distinct_by_frame ? 1 : 0);
  return buf;
}

struct Sample {
  double ms = 0;
  TreeMemory mem;
};

inline bool read_sample(FILE* in, Sample& s) {
  int by_frame = 0;
  bool ok = std::fscanf(in, "%lf %ld %ld %ld %ld %ld %ld %d", &s.ms, &s.mem.rss_peak_kib, &s.mem.core_kib,
                        &s.mem.web_kib, &s.mem.network_kib, &s.mem.other_kib, &s.mem.distinct_kib, &by_frame) == 8;
  s.mem.distinct_by_frame = by_frame != 0;
  return ok;
}

template <class T>
T median_of(std::vector<T> v) {
  if (v.empty()) return T{};
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A median with its spread: the quartiles (nearest rank) and the extremes.
struct Spread {
  double median = 0, q1 = 0, q3 = 0, min = 0, max = 0;
};

inline Spread spread_of(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  s.median = v[n / 2];
  s.q1 = v[n / 4];
  s.q3 = v[(3 * n) / 4 < n ? (3 * n) / 4 : n - 1];
  s.min = v.front();
  s.max = v.back();
  return s;
}

struct Summary {
  double ms = 0, ms_min = 0, ms_max = 0;
  Spread time, pss, distinct;
  double rss_mib = 0, pss_mib = 0, core_mib = 0, web_mib = 0, network_mib = 0, other_mib = 0, distinct_mib = 0;
  std::size_t runs = 0, by_frame = 0;  // by_frame: runs whose distinct pages were counted by frame
};

inline Summary summarise(const std::vector<Sample>& samples) {
  Summary s;
  s.runs = samples.size();
  if (samples.empty()) return s;
  std::vector<double> ms, rss, pss, core, web, net, other, distinct;
  for (const auto& x : samples) {
    ms.push_back(x.ms);
    rss.push_back(x.mem.rss_peak_kib / 1024.0);
    pss.push_back(x.mem.pss_kib() / 1024.0);
    core.push_back(x.mem.core_kib / 1024.0);
    web.push_back(x.mem.web_kib / 1024.0);
    net.push_back(x.mem.network_kib / 1024.0);
    other.push_back(x.mem.other_kib / 1024.0);
    distinct.push_back(x.mem.distinct_kib / 1024.0);
    if (x.mem.distinct_by_frame) ++s.by_frame;
  }
  s.time = spread_of(ms);
  s.pss = spread_of(pss);
  s.distinct = spread_of(distinct);
  s.ms = s.time.median;
  s.ms_min = s.time.min;
  s.ms_max = s.time.max;
  s.rss_mib = median_of(rss);
  s.pss_mib = s.pss.median;
  s.core_mib = median_of(core);
  s.web_mib = median_of(web);
  s.network_mib = median_of(net);
  s.other_mib = median_of(other);
  s.distinct_mib = s.distinct.median;
  return s;
}

inline void print_summary(const char* what, const char* stop, const Summary& s) {
  std::printf("%-28s %zu runs, median %7.1f ms to %s (quartiles %.1f-%.1f, min %.1f, max %.1f)\n", what, s.runs,
              s.time.median, stop, s.time.q1, s.time.q3, s.time.min, s.time.max);
  std::printf(
      "%-28s PSS %6.1f MiB (core %.1f, web %.1f, network %.1f, other %.1f; min %.1f, max %.1f); "
      "RSS peaks summed %.1f MiB\n",
      "", s.pss_mib, s.core_mib, s.web_mib, s.network_mib, s.other_mib, s.pss.min, s.pss.max, s.rss_mib);
  if (s.distinct.max <= 0) return;
  char method[160];
  if (s.by_frame == s.runs || s.by_frame == 0)
    std::snprintf(method, sizeof method, "%s", method_name(s.by_frame != 0));
  else
    std::snprintf(method, sizeof method, "%zu of %zu runs by page frame, the others by USS + shared mappings once",
                  s.by_frame, s.runs);
  std::printf("%-28s distinct physical pages of the tree %6.1f MiB (min %.1f, max %.1f); method: %s\n", "",
              s.distinct.median, s.distinct.min, s.distinct.max, method);
}

// Runs a command line once per run and reads one sample from its output.
inline std::vector<Sample> collect(const std::vector<std::string>& commands) {
  std::vector<Sample> out;
  for (const auto& cmd : commands) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) continue;
    Sample s;
    if (read_sample(p, s)) out.push_back(s);
    pclose(p);
  }
  return out;
}

}  // namespace bench
