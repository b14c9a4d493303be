// Asks that share one answer (core::InFlight), on a private io_context run by the test: who runs
// the work, who shares it, and what is kept for a later ask.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/in_flight.hpp"

namespace {

namespace asio = boost::asio;
using core::InFlight;
using core::Result;
using platform::runtime::Task;
using platform::runtime::UnboundedQueue;

// Work that counts its runs and answers "<name> <run>" once the test lets it go (or at once).
struct Work {
  std::string name;
  bool held = true;
  bool fails = false;
  std::atomic<int> runs{0};
  UnboundedQueue<char> go;

  InFlight<std::string>::Work make() {
    return [this]() -> Task<Result<std::string>> { return body(); };
  }
  Task<Result<std::string>> body() {
    const int run = ++runs;
    if (held) co_await go.pop();
    if (fails) co_return core::fail(core::AppError::message(name + " failed"));
    co_return name + " " + std::to_string(run);
  }
};

// One ask's answer once it has come.
struct Ask {
  std::optional<Result<std::string>> answer;
};

std::shared_ptr<Ask> ask(asio::io_context& io, InFlight<std::string>& flight, const std::string& key, Work& work) {
  auto out = std::make_shared<Ask>();
  auto body = [](InFlight<std::string>& f, std::string k, InFlight<std::string>::Work w,
                 std::shared_ptr<Ask> o) -> Task<void> {
    auto joined = f.join(std::move(k), std::move(w));
    o->answer.emplace(co_await std::move(joined));
  };
  asio::co_spawn(io, body(flight, key, work.make(), out), asio::detached);
  return out;
}

// Runs what is ready now.
void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

std::string text(const std::shared_ptr<Ask>& a) {
  if (!a->answer) return "(waiting)";
  return *a->answer ? **a->answer : "error: " + a->answer->error().to_string();
}

TEST(InFlight, AsksForTheSameKeyWhileItRunsShareOneRunAndAnotherKeyRunsItsOwn) {
  asio::io_context io;
  InFlight<std::string> flight;
  Work page{"page"}, other{"other"};
  auto first = ask(io, flight, "INBOX 200", page);
  settle(io);
  auto second = ask(io, flight, "INBOX 200", page);
  auto different = ask(io, flight, "INBOX 50", other);
  settle(io);
  EXPECT_EQ(page.runs, 1);
  EXPECT_EQ(other.runs, 1);
  EXPECT_EQ(text(first), "(waiting)");
  EXPECT_EQ(text(second), "(waiting)");

  page.go.push(1);
  settle(io);
  EXPECT_EQ(text(first), "page 1");
  EXPECT_EQ(text(second), "page 1");
  EXPECT_EQ(text(different), "(waiting)");
  other.go.push(1);
  settle(io);
  EXPECT_EQ(text(different), "other 1");

  // Once the shared run has ended, an ask (a refresh) runs anew.
  page.held = false;
  auto later = ask(io, flight, "INBOX 200", page);
  settle(io);
  EXPECT_EQ(text(later), "page 2");
  EXPECT_FALSE(flight.holds("INBOX 200"));
}

TEST(InFlight, AFailureReachesEverySharer) {
  asio::io_context io;
  InFlight<std::string> flight;
  Work page{"page", true, true};
  auto first = ask(io, flight, "k", page);
  auto second = ask(io, flight, "k", page);
  settle(io);
  page.go.push(1);
  settle(io);
  EXPECT_EQ(page.runs, 1);
  EXPECT_EQ(text(first), "error: page failed");
  EXPECT_EQ(text(second), "error: page failed");
  EXPECT_FALSE(flight.holds("k"));
}

// Waits, in real time, until `done` holds (ahead work runs on the shared run time).
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(InFlight, WorkStartedAheadIsKeptForTheFirstAskOnly) {
  struct Case {
    const char* name;
    bool fails;
    bool dropped;  // drop_kept before the ask
    int runs;      // after the ask
    const char* answer;
  } cases[] = {
      {"kept and taken", false, false, 1, "ahead 1"},
      {"a failure is not kept: the ask runs afresh", true, false, 2, "error: ahead failed"},
      {"let go before anyone asked", false, true, 2, "ahead 2"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    InFlight<std::string> flight;
    Work ahead{"ahead", false, c.fails};
    flight.start_ahead("k", ahead.make());
    ASSERT_TRUE(eventually([&] { return ahead.runs == 1 && (c.fails ? !flight.holds("k") : true); })) << c.name;
    // Ahead work for a key that is running or kept does not start again.
    if (!c.fails) flight.start_ahead("k", ahead.make());
    if (c.dropped) {
      flight.drop_kept();
      EXPECT_TRUE(eventually([&] { return !flight.holds("k"); })) << c.name;
    }
    EXPECT_EQ(flight.holds("k"), !c.fails && !c.dropped) << c.name;

    auto first = ask(io, flight, "k", ahead);
    settle(io);
    EXPECT_EQ(ahead.runs, c.runs) << c.name;
    EXPECT_EQ(text(first), c.answer) << c.name;
    // What was taken is not kept for a second ask.
    auto second = ask(io, flight, "k", ahead);
    settle(io);
    EXPECT_EQ(ahead.runs, c.runs + 1) << c.name;
  }
}

TEST(InFlight, AnAskWhileAheadWorkRunsSharesIt) {
  asio::io_context io;
  InFlight<std::string> flight;
  Work ahead{"ahead"};
  flight.start_ahead("k", ahead.make());
  ASSERT_TRUE(eventually([&] { return ahead.runs == 1; }));
  auto first = ask(io, flight, "k", ahead);
  settle(io);
  EXPECT_EQ(text(first), "(waiting)");
  ahead.go.push(1);
  ASSERT_TRUE(eventually([&] {
    settle(io);
    return first->answer.has_value();
  }));
  EXPECT_EQ(text(first), "ahead 1");
  EXPECT_EQ(ahead.runs, 1);
  EXPECT_FALSE(flight.holds("k"));
}

// A clock the test steps by hand.
struct StepClock {
  InFlight<std::string>::Clock::time_point start = InFlight<std::string>::Clock::now();
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  std::function<InFlight<std::string>::Clock::time_point()> fn() const {
    return [base = start, ms = ms] { return base + std::chrono::milliseconds(ms->load()); };
  }
};

TEST(InFlight, AKeptAnswerAgesAndGoesWithItsAccount) {
  using std::chrono::milliseconds;
  const auto keep = std::chrono::duration_cast<milliseconds>(InFlight<std::string>::kKeepAhead);
  const std::string key("acc\0INBOX", 9);
  struct Case {
    const char* name;
    milliseconds later;       // the clock's step before the ask
    std::string dropped;      // drop_kept(prefix) before the ask; empty: none
    bool drop_while_running;  // ... while the ahead work still runs
    int runs;                 // after the ask
    const char* answer;
  };
  const Case cases[] = {
      {"asked in time", keep - milliseconds(1), "", false, 1, "ahead 1"},
      {"asked once it has aged", keep, "", false, 2, "ahead 2"},
      {"its account changed", milliseconds(0), std::string("acc\0", 4), false, 2, "ahead 2"},
      {"its account changed while it ran", milliseconds(0), std::string("acc\0", 4), true, 2, "ahead 2"},
      {"another account changed", milliseconds(0), std::string("ac\0", 3), false, 1, "ahead 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    InFlight<std::string> flight;
    StepClock clock;
    flight.set_clock(clock.fn());
    Work ahead{"ahead", c.drop_while_running};
    flight.start_ahead(key, ahead.make());
    ASSERT_TRUE(eventually([&] { return ahead.runs == 1; }));
    if (c.drop_while_running) {
      flight.drop_kept(c.dropped);
      ahead.go.push(1);
    }
    ASSERT_TRUE(eventually([&] { return c.drop_while_running ? !flight.holds(key) : flight.kept(key); }));
    if (!c.drop_while_running && !c.dropped.empty()) flight.drop_kept(c.dropped);
    *clock.ms += c.later.count();
    ahead.held = false;
    auto first = ask(io, flight, key, ahead);
    settle(io);
    EXPECT_EQ(ahead.runs, c.runs);
    EXPECT_EQ(text(first), c.answer);
    EXPECT_FALSE(flight.holds(key));
  }
}

}  // namespace
