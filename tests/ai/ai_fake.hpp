/*
 * Ties a child process to the life of one AiFake object. The constructor blocks until the child
 * has printed its two ports; after that http() and https() build addresses from them, and log()
 * fetches the requests through run(). The write end of the child's input pipe stays open until
 * stop().
 */
#pragma once
// Starts tests/ai/ai_fake.py (plain HTTP and HTTPS on loopback, a certificate from a CA made for
// this run), reads its request log, and stops it by PID when destroyed.
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "peers/test_ca.hpp"
#include "platform/http/http.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

extern char** environ;

namespace aitest {

// Runs a task on the shared run time and waits for its result.
template <class T>
T run(boost::asio::awaitable<T> task) {
  // Blocks the calling thread, and get() rethrows what the task threw. Called from a thread of the
  // shared run time, it could hold up the very task it waits for.
  return boost::asio::co_spawn(platform::runtime::Runtime::shared().executor(), std::move(task),
                               boost::asio::use_future)
      .get();
}

class AiFake {
public:
  AiFake() : ca_(peers::make_test_ca()) {
    int out[2], in[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 as 0
    // and 1 do not inherit the flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    stdin_ = in[1];
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    std::string script = std::string(LARKPOST_SOURCE_DIR) + "/tests/ai/ai_fake.py";
    std::string cert = ca_->server_pem.string(), key = ca_->server_key.string();
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), cert.data(), key.data(), nullptr};
    int rc = posix_spawn(&pid_, "/usr/bin/python3", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(in[0]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("could not start the AI fake");
    }
    FILE* f = ::fdopen(out[0], "r");
    char line[64] = {};
    // A line such as "PORTS 40001 40002" fills both fields and makes sscanf return 2. If the child
    // exits early, fgets sees end of file instead of hanging, because the parent has closed its
    // own copy of the write end.
    if (!f || !std::fgets(line, sizeof line, f) || std::sscanf(line, "PORTS %d %d", &http_port_, &https_port_) != 2) {
      if (f) std::fclose(f);
      // The destructor does not run when the constructor throws, so the child is stopped and
      // reaped here.
      stop();
      throw std::runtime_error("the AI fake did not start");
    }
    std::fclose(f);
    ca_pem_ = ca_->ca_text();
    control_ = std::make_unique<platform::http::Client>(platform::runtime::Runtime::shared().executor());
  }
  ~AiFake() { stop(); }
  AiFake(const AiFake&) = delete;
  AiFake& operator=(const AiFake&) = delete;

  std::string https(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(https_port_) + path; }
  std::string http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http_port_) + path; }
  const std::string& ca_pem() const { return ca_pem_; }

  // The requests since the last call, oldest first.
  platform::json::Value log() {
    platform::http::Request r;
    r.url = http("/_control/log");
    auto resp = run(control_->send(std::move(r)));
    if (!resp || resp->status != 200) throw std::runtime_error("could not read the AI fake's log");
    return platform::json::Value::parse(resp->body);
  }

private:
  // Resets both fields as it goes, so a second call does nothing and a process number that has
  // been reused is never signalled.
  void stop() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  // Kept as long as the child, which was given the paths of its certificate and key.
  std::unique_ptr<peers::TestCa> ca_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int http_port_ = 0;
  int https_port_ = 0;
  std::string ca_pem_;
  std::unique_ptr<platform::http::Client> control_;
};

}  // namespace aitest
