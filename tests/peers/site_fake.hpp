/*
 * Runs a Python HTTPS server as a child process and talks to it through files in a temporary
 * folder. The constructor makes the certificate, spawns the script and waits for its port; after
 * that each change of a route rewrites the complete table as routes.json, and the request and
 * connection counts are read back from log files in the same folder. The child's standard input
 * stays open until stop(), which ends and reaps the process before the folders are removed.
 */
#pragma once
// Starts tests/peers/site_fake.py (loopback HTTPS web sites answered from a table) with a
// certificate from a throw-away CA for the given host names, and stops it by PID when destroyed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/test_ca.hpp"

extern char** environ;

namespace peers {

struct SiteRoute {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::size_t> cut;  // send only this many bytes of the announced body
};

class SiteFake {
public:
  explicit SiteFake(const std::vector<std::string>& names) : ca_(make_test_ca(names)) {
    int out[2], in[2];
    // With O_CLOEXEC the child keeps just the two ends duplicated onto its standard input and
    // output, so closing stdin_ later really does end its input.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    stdin_ = in[1];
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    std::string script = std::string(LARKPOST_SOURCE_DIR) + "/tests/peers/site_fake.py";
    std::string cert = ca_->server_pem.string(), key = ca_->server_key.string(), dir = dir_.path().string();
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), cert.data(), key.data(), dir.data(), nullptr};
    int rc = posix_spawn(&pid_, "/usr/bin/python3", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(in[0]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("could not start the site fake");
    }
    FILE* f = ::fdopen(out[0], "r");
    char line[64] = {};
    if (!f || !std::fgets(line, sizeof line, f) || std::sscanf(line, "PORT %d", &port_) != 1) {
      if (f) std::fclose(f);
      // A destructor does not run for an object whose constructor threw, so the child has to be
      // stopped here.
      stop();
      throw std::runtime_error("the site fake did not start");
    }
    std::fclose(f);
  }
  ~SiteFake() { stop(); }
  SiteFake(const SiteFake&) = delete;
  SiteFake& operator=(const SiteFake&) = delete;

  int port() const { return port_; }
  std::string ca_pem() const { return ca_->ca_text(); }
  // A curl connect-to entry that sends every https connection, whatever its host, here.
  std::string connect_all() const { return "::127.0.0.1:" + std::to_string(port_); }

  // key: host followed by the path ("example.test/favicon.ico").
  void route(const std::string& key, SiteRoute r) {
    // A second call with the same key replaces the earlier route; the others stay, since the whole
    // map is written out again.
    routes_[key] = std::move(r);
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : routes_) {
      nlohmann::json headers = nlohmann::json::array();
      // Each header becomes a two-element array, not an object member, so order and repeated names
      // such as two Set-Cookie headers survive.
      for (const auto& [n, val] : v.headers) headers.push_back({n, val});
      // The body may hold arbitrary bytes, while dump() throws on strings that are not valid
      // UTF-8; base64 keeps it plain ASCII.
      j[k] = {{"status", v.status}, {"headers", headers}, {"body_b64", base64(v.body)}};
      if (v.cut) j[k]["cut"] = *v.cut;
    }
    auto tmp = dir_.path() / "routes.json.tmp";
    std::ofstream(tmp) << j.dump();
    // Renaming within one folder replaces the old table in a single step, so a reader sees either
    // the old or the new one, never a half-written file.
    std::filesystem::rename(tmp, dir_.path() / "routes.json");
  }
  void clear() {
    routes_.clear();
    // Writes a table whose one entry, "-", does not have the host-and-path form of a real key.
    route("-", {});
    std::filesystem::remove(dir_.path() / "requests.log");
    std::filesystem::remove(dir_.path() / "connections.log");
  }

  std::vector<std::string> requests() const { return lines("requests.log"); }
  std::size_t connections() const { return lines("connections.log").size(); }

private:
  // A log that does not exist yet cannot be opened and gives an empty list, so the counts start at
  // zero.
  std::vector<std::string> lines(const char* name) const {
    std::ifstream in(dir_.path() / name);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Each three bytes become four 6-bit indexes into the alphabet, and a remainder of one or two
  // bytes is padded: "Man" gives "TWFu", "Ma" gives "TWE=", "M" gives "TQ==".
  static std::string base64(const std::string& s) {
    static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Going through unsigned char stops bytes from 0x80 up from sign-extending into huge indexes.
    auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(s[k])); };
    for (; i + 3 <= s.size(); i += 3) {
      unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
      out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    if (s.size() - i == 1) out += {a[b(i) >> 2], a[(b(i) & 3) << 4], '=', '='};
    if (s.size() - i == 2) {
      unsigned v = (b(i) << 16) | (b(i + 1) << 8);
      out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
  }
  // May be called more than once: both members return to -1. The pid_ > 0 test is essential,
  // because kill(-1, ...) would signal every process the user may signal.
  void stop() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  std::unique_ptr<TestCa> ca_;
  TempDir dir_{"larkpost-site-fake"};
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  std::map<std::string, SiteRoute> routes_;
};

}  // namespace peers
