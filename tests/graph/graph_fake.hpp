#pragma once
// Starts tests/graph/graph_fake.py on a free loopback port with a certificate from a CA made for
// this run, scripts its answers and reads its request log; stops it by PID when destroyed.
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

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

namespace graphtest {

// Runs a task on the shared run time and waits for its result.
template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(platform::runtime::Runtime::shared().executor(), std::move(task),
                               boost::asio::use_future)
      .get();
}

struct Logged {
  std::string method;
  std::string path;
  std::string authorization;
  int held_bodies = 0;  // bodies the fake was holding back when this request came in
  std::string body;     // the request's body as text
};

class GraphFake {
public:
  GraphFake() : ca_(peers::make_test_ca()) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string script = std::string(LARKPOST_SOURCE_DIR) + "/tests/graph/graph_fake.py";
    std::string cert = ca_->server_pem.string(), key = ca_->server_key.string();
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), cert.data(), key.data(), nullptr};
    int rc = posix_spawn(&pid_, "/usr/bin/python3", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("could not start the Graph fake");
    }
    FILE* f = ::fdopen(out[0], "r");
    char line[64] = {};
    if (!f || !std::fgets(line, sizeof line, f) || std::sscanf(line, "PORT %d", &port_) != 1) {
      if (f) std::fclose(f);
      stop();
      throw std::runtime_error("the Graph fake did not start");
    }
    std::fclose(f);
    ca_pem_ = ca_->ca_text();
    platform::http::ClientOptions o;
    o.extra_roots_pem = ca_pem_;
    control_ = std::make_unique<platform::http::Client>(platform::runtime::Runtime::shared().executor(), o);
  }
  ~GraphFake() { stop(); }
  GraphFake(const GraphFake&) = delete;
  GraphFake& operator=(const GraphFake&) = delete;

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string base() const { return origin() + "/v1.0"; }
  const std::string& ca_pem() const { return ca_pem_; }

  // {"METHOD /path": [answers...]}; clears the log.
  void script(const platform::json::Value& routes) {
    platform::http::Request r;
    r.method = "POST";
    r.url = origin() + "/_control/script";
    r.body = routes.dump();
    r.header("Content-Type", "application/json");
    auto resp = run(control_->send(std::move(r)));
    if (!resp || resp->status != 200) throw std::runtime_error("could not script the Graph fake");
  }

  std::vector<Logged> log(int* max_in_flight = nullptr) {
    platform::http::Request r;
    r.url = origin() + "/_control/log";
    auto resp = run(control_->send(std::move(r)));
    if (!resp || resp->status != 200) throw std::runtime_error("could not read the Graph fake's log");
    auto v = platform::json::Value::parse(resp->body);
    std::vector<Logged> out;
    for (const auto& e : v["requests"])
      out.push_back({e["method"].get<std::string>(), e["path"].get<std::string>(),
                     e["authorization"].get<std::string>(), e["heldBodies"].get<int>(), e["body"].get<std::string>()});
    if (max_in_flight) *max_in_flight = v["maxInFlight"].get<int>();
    return out;
  }

  // Waits (a while at most) until `n` answers have sent their heads and hold their bodies back;
  // answers how many do.
  int wait_held(int n) {
    platform::http::Request r;
    r.url = origin() + "/_control/held?n=" + std::to_string(n);
    auto resp = run(control_->send(std::move(r)));
    if (!resp || resp->status != 200) throw std::runtime_error("could not ask the Graph fake");
    return platform::json::Value::parse(resp->body)["held"].get<int>();
  }

  // Lets every body held back so far go out.
  void release_bodies() {
    platform::http::Request r;
    r.method = "POST";
    r.url = origin() + "/_control/release";
    auto resp = run(control_->send(std::move(r)));
    if (!resp || resp->status != 200) throw std::runtime_error("could not release the Graph fake's bodies");
  }

private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  std::unique_ptr<peers::TestCa> ca_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string ca_pem_;
  std::unique_ptr<platform::http::Client> control_;
};

}  // namespace graphtest
