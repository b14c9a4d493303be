#pragma once
// A private SMTP server for a test (tests/peers/smtp.py on Debian's aiosmtpd), on free loopback
// ports with a certificate from a CA made for this run; stopped by PID when the object goes.
//
//   peers::SmtpServer smtp;                  // throws std::runtime_error when it cannot start
//   smtp.port("tls"), smtp.port("starttls"), smtp.port("plain"), "login_only", "cram_only", "noauth",
//   "other_passwords" (alice's password there is "alice-smtp-secret")
//   smtp.ca_pem()                            // the test CA, for the client's extra roots
//   auto mail = smtp.delivered();            // what it accepted, in order
//
// Users as the dovecot peer: alice / alice-secret (XOAUTH2 token "token-alice"), bob. Recipients named
// "reject@…" are refused with 550.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/test_ca.hpp"

extern char** environ;

namespace peers {

class SmtpServer {
public:
  struct Mail {
    std::string listener, from, mechanism, user;
    std::vector<std::string> to;
    std::string bytes;
  };

  SmtpServer() : ca_(make_test_ca()), dir_("larkpost-smtp") {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    stdin_ = in[1];
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    std::string script = std::string(LARKPOST_SOURCE_DIR) + "/tests/peers/smtp.py";
    std::string folder = dir_.path().string(), cert = ca_->server_pem.string(), key = ca_->server_key.string();
    char* argv[] = {
        const_cast<char*>("/usr/bin/python3"), script.data(), folder.data(), cert.data(), key.data(), nullptr};
    int rc = posix_spawn(&pid_, "/usr/bin/python3", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(in[0]);
    if (rc != 0) {
      ::close(out[0]);
      ::close(stdin_);
      throw std::runtime_error("could not start the SMTP server");
    }
    FILE* f = ::fdopen(out[0], "r");
    char line[128];
    bool ready = false;
    while (f && std::fgets(line, sizeof line, f)) {
      char name[64];
      int port = 0;
      if (std::string(line) == "ready\n") {
        ready = true;
        break;
      }
      if (std::sscanf(line, "%63s %d", name, &port) == 2) ports_[name] = static_cast<unsigned short>(port);
    }
    if (f) std::fclose(f);
    if (!ready) {
      stop();
      throw std::runtime_error("the SMTP server did not start");
    }
    ca_text_ = ca_->ca_text();
  }
  ~SmtpServer() { stop(); }
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  unsigned short port(const std::string& listener) const { return ports_.at(listener); }
  const std::string& ca_pem() const { return ca_text_; }

  std::vector<Mail> delivered() const {
    std::vector<Mail> all;
    for (int n = 1;; ++n) {
      auto base = dir_.path() / "mail" / std::to_string(n);
      if (!std::filesystem::exists(base.string() + ".json")) break;
      auto meta = nlohmann::json::parse(read_file(base.string() + ".json"));
      Mail m;
      m.listener = meta["listener"];
      m.from = meta["from"];
      m.to = meta["to"].get<std::vector<std::string>>();
      if (meta["mechanism"].is_string()) m.mechanism = meta["mechanism"];
      if (meta["user"].is_string()) m.user = meta["user"];
      m.bytes = read_file(base.string() + ".eml");
      all.push_back(std::move(m));
    }
    return all;
  }

private:
  void stop() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  std::unique_ptr<TestCa> ca_;
  TempDir dir_;
  std::string ca_text_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::map<std::string, unsigned short> ports_;
};

}  // namespace peers
