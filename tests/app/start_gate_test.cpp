/*
 * Checks the gate that holds jobs back until it is opened: jobs queued earlier run in the order
 * they were given, a job added afterwards runs inside when_open itself, and repeated or concurrent
 * calls of open do not run a job twice.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/app_state.hpp"

namespace {

TEST(StartGate, JobsWaitForTheOpeningAndRunOnceThenLaterJobsRunAtOnce) {
  core::StartGate gate;
  std::vector<int> ran;
  gate.when_open([&] { ran.push_back(1); });
  gate.when_open([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  gate.open();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  gate.open();  // a second opening (the timer after the first listing) runs nothing again
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  gate.when_open([&] { ran.push_back(3); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(StartGate, OpenedFromSeveralThreadsRunsEachJobOnce) {
  core::StartGate gate;
  std::atomic<int> count{0};
  for (int i = 0; i < 10; ++i) gate.when_open([&] { ++count; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { gate.open(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(count.load(), 10);
}

}  // namespace
