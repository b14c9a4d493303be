#pragma once
// Calls a command through the router the way the bridge does, and captures its single answer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "app/router.hpp"

namespace test_support {

struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  int answers = 0;
  bool ok = false;
  std::string text;

  // Waits for a task's answer; the test's own time limit guards against a call never answered.
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return answers > 0; });
  }
};

inline std::shared_ptr<Answer> invoke(std::string name, const std::string& args_json, std::string window = "main") {
  auto out = std::make_shared<Answer>();
  platform::framework::Invoke c;
  c.name = std::move(name);
  c.args = platform::json::Value::parse(args_json);
  c.window = std::move(window);
  c.reply = platform::framework::Reply([out](bool ok, std::string text) {
    std::lock_guard lock(out->mutex);
    out->answers++;
    out->ok = ok;
    out->text = std::move(text);
    out->cv.notify_all();
  });
  EXPECT_TRUE(app::invoke_handler(c));
  return out;
}

}  // namespace test_support
