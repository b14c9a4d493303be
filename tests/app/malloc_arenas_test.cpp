// The program's start bounds malloc's arenas: threads that allocate at once share them.
#include <gtest/gtest.h>
#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/run.hpp"

namespace {

// The arenas malloc has made so far: malloc_info names each as a <heap nr="N">.
int arenas() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (!out) return -1;
  malloc_info(0, out);
  std::fclose(out);
  const std::string info(text, size);
  std::free(text);
  int count = 0;
  for (std::size_t at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1)) ++count;
  return count;
}

}  // namespace

TEST(MallocArenas, ThreadsAllocatingTogetherShareTheBoundedArenas) {
  // First, as in the program: no thread but this one has allocated yet.
  app::limit_malloc_arenas();
  constexpr int kThreads = 12;
  std::barrier all_holding(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      std::vector<void*> blocks;
      for (int j = 0; j < 64; ++j) blocks.push_back(std::malloc(4096 + j));
      all_holding.arrive_and_wait();  // every thread holds its blocks while the others allocate
      for (void* b : blocks) std::free(b);
    });
  for (auto& t : threads) t.join();
  EXPECT_GE(arenas(), 1);
  EXPECT_LE(arenas(), app::kMallocArenas);
}
