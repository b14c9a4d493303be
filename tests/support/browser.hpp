#pragma once
// The browser side of a loopback sign-in in tests.
//
// RecorderHome makes a private home whose default handler for http and https links is a small
// script that writes each opened URL to a file, so the program's real opener (the system's
// default handler) can run; it must be installed before GLib first reads the XDG folders, so a
// test binary installs it from a static initialiser. The test then reads the authorisation URL
// and plays the browser with raw HTTP requests against the loopback listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "oauth/loopback.hpp"

namespace test_support {

class RecorderHome {
public:
  RecorderHome() {
    char pattern[] = "/tmp/larkpost-browser-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    auto apps = root_ / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(root_ / "config");
    auto script = root_ / "recorder";
    {
      std::ofstream s(script);
      s << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_path().string() << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    {
      std::ofstream d(apps / "larkpost-test-recorder.desktop");
      d << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    }
    {
      std::ofstream m(root_ / "config" / "mimeapps.list");
      m << "[Default Applications]\nx-scheme-handler/http=larkpost-test-recorder.desktop\n"
           "x-scheme-handler/https=larkpost-test-recorder.desktop\n";
    }
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  ~RecorderHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path log_path() const { return root_ / "opened.txt"; }

  // The URLs opened so far, in order.
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    std::ifstream in(log_path());
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(line);
    return out;
  }

  // Waits for the n-th opened URL (counting from 1).
  std::optional<std::string> wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto urls = opened();
      if (urls.size() >= n) return urls[n - 1];
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

private:
  std::filesystem::path root_;
};

// The query pairs of an authorisation URL.
inline oauth::RedirectPairs url_pairs(const std::string& url) {
  auto q = url.find('?');
  return q == std::string::npos ? oauth::RedirectPairs{} : oauth::parse_form(url.substr(q + 1));
}

// The port of the URL's redirect_uri ("http://localhost:PORT").
inline int redirect_port(const std::string& url) {
  auto pairs = url_pairs(url);
  const std::string& uri = pairs["redirect_uri"];
  return std::atoi(uri.substr(uri.rfind(':') + 1).c_str());
}

// A connected socket to the loopback listener (IPv4, or IPv6 with v6 set); -1 when refused.
inline int connect_loopback(int port, bool v6 = false) {
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends the pieces with a pause between them (so each arrives as its own read) and reads the
// answer until the listener closes the connection.
inline std::string http_request(int port, const std::vector<std::string>& pieces, bool v6 = false,
                                std::chrono::milliseconds gap = std::chrono::milliseconds(60)) {
  int fd = connect_loopback(port, v6);
  if (fd < 0) return "<refused>";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) std::this_thread::sleep_for(gap);
    std::size_t off = 0;
    while (off < pieces[i].size()) {
      ssize_t n = send(fd, pieces[i].data() + off, pieces[i].size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
  }
  std::string answer;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer;
}

// A browser's GET of the target, in one piece.
inline std::string browser_get(int port, const std::string& target, bool v6 = false) {
  return http_request(port,
                      {"GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                       "\r\nUser-Agent: test\r\nAccept: */*\r\n\r\n"},
                      v6);
}

}  // namespace test_support
