#pragma once
// The benchmarks' minimal IMAP client, the floor ours is held against: a blocking socket to a port
// on 127.0.0.1, logged in once; commands are written as they stand and read to their tagged
// completion, with no parsing beyond finding the tag.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace bench {

class RawImap {
public:
  RawImap(unsigned short port, const std::string& user, const std::string& pass) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    char greet[1024];
    if (read(fd_, greet, sizeof greet) <= 0) return;
    send("r1 LOGIN \"" + user + "\" \"" + pass + "\"\r\n");
    logged_in_ = until("r1");
  }
  ~RawImap() {
    if (fd_ >= 0) close(fd_);
  }
  RawImap(const RawImap&) = delete;
  RawImap& operator=(const RawImap&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool logged_in() const { return logged_in_; }

  void send(const std::string& s) { (void)!write(fd_, s.data(), s.size()); }
  // Reads until the completion tagged `tag`; false when the connection ends first.
  bool until(const std::string& tag) {
    char chunk[65536];
    while (true) {
      auto pos = buf_.find("\r\n" + tag + " ");
      if (buf_.rfind(tag + " ", 0) == 0 || pos != std::string::npos) {
        auto end = buf_.find("\r\n", pos == std::string::npos ? 0 : pos + 2);
        if (end != std::string::npos) {
          buf_.clear();
          return true;
        }
      }
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

private:
  int fd_ = -1;
  bool logged_in_ = false;
  std::string buf_;
};

}  // namespace bench
