#pragma once
// A private dovecot IMAP server for a test: started in a fresh temporary folder on free loopback
// ports by tests/peers/dovecot.py, stopped (by the PID in its master.pid) when the object goes.
//
//   peers::Dovecot server;                 // throws std::runtime_error when it cannot start
//   server.imap_port / server.imaps_port   // plain + STARTTLS / implicit TLS
//   server.user(0).name, .password         // "alice", "bob"
//   server.user(0).token                    // an access token dovecot's XOAUTH2 accepts
//   platform::tls::add_test_root(peers::read_file(server.ca_pem));
//   server.deliver("alice", "Subject: hi\r\n\r\nbody\r\n");          // into INBOX
//   server.deliver("alice", message, "Archive");
//   peers::Dovecot dotted(".");            // "." as the hierarchy delimiter instead of "/"
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "peers/test_ca.hpp"

namespace peers {

class Dovecot {
public:
  struct User {
    std::string name, password;
    std::filesystem::path maildir;
    std::string token;  // accepted by AUTHENTICATE XOAUTH2 / OAUTHBEARER (any other is refused)
  };

  explicit Dovecot(const std::string& separator = "/") : dir_("larkpost-dovecot") {
    if (separator != "/" && separator != ".") throw std::runtime_error("unsupported separator " + separator);
    std::string out = run("start '" + dir_.path().string() + "' '" + separator + "'");
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream w(line);
      std::string key;
      w >> key;
      if (key == "host")
        w >> host;
      else if (key == "imap_port")
        w >> imap_port;
      else if (key == "imaps_port")
        w >> imaps_port;
      else if (key == "pid")
        w >> pid;
      else if (key == "ca_pem")
        w >> ca_pem;
      else if (key == "config")
        w >> config;
      else if (key == "tokeninfo_port")
        w >> tokeninfo_port;
      else if (key == "user") {
        User u;
        std::string md;
        w >> u.name >> md;
        u.maildir = md;
        std::getline(w, u.password);
        if (!u.password.empty() && u.password.front() == ' ') u.password.erase(0, 1);
        u.token = "token-" + u.name;
        users.push_back(std::move(u));
      }
    }
    if (imap_port == 0 || imaps_port == 0 || users.empty()) throw std::runtime_error("dovecot did not start: " + out);
  }
  ~Dovecot() {
    try {
      run("stop '" + dir_.path().string() + "'");
    } catch (const std::exception&) {
      // nothing more can be done here; the folder is removed regardless
    }
  }
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  const User& user(std::size_t i) const { return users.at(i); }

  // Writes the message into the user's maildir (INBOX, or the named folder); gives its file.
  std::filesystem::path deliver(const std::string& user, const std::string& message, const std::string& folder = "") {
    auto file = dir_.path() / "outgoing.eml";
    {
      std::ofstream out(file, std::ios::binary);
      out << message;
    }
    std::string out = run("deliver '" + dir_.path().string() + "' '" + user + "' '" + file.string() + "'" +
                          (folder.empty() ? "" : " '" + folder + "'"));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  const std::filesystem::path& folder() const { return dir_.path(); }

  std::string host = "127.0.0.1";
  unsigned short imap_port = 0;
  unsigned short imaps_port = 0;
  unsigned short tokeninfo_port = 0;  // the HTTPS token-information fake (same test CA)
  long pid = 0;
  std::filesystem::path ca_pem, config;
  std::vector<User> users;

private:
  static std::string run(const std::string& args) {
    std::string cmd = std::string("/usr/bin/python3 '") + LARKPOST_SOURCE_DIR + "/tests/peers/dovecot.py' " + args;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run dovecot.py");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (rc != 0) throw std::runtime_error("dovecot.py " + args + " failed: " + out);
    return out;
  }

  TempDir dir_;
};

// How many commands named `name` (the word after the tag; "UID FETCH" counts as "FETCH") a client
// has sent over every session logged in dovecot's protocol log folder `rawlog` (its *.in files).
inline int commands_sent(const std::filesystem::path& rawlog, const std::string& name) {
  int n = 0;
  std::error_code ec;
  for (const auto& file : std::filesystem::directory_iterator(rawlog, ec)) {
    if (file.path().extension() != ".in") continue;
    std::ifstream in(file.path());
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string stamp, tag, command;
      words >> stamp >> tag >> command;
      if (command == "UID") words >> command;
      if (command == name) ++n;
    }
  }
  return n;
}

}  // namespace peers
