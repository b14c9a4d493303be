/*
 * Answers DNS queries from inside the test process: a background thread runs a receive loop, while
 * the test fills the table and reads the counts. A datagram goes from receive() to answer(), which
 * counts the question, looks up the records and builds the reply bytes. mutex_ guards the table
 * and the counts, so records can be added while the server runs.
 */
#pragma once
// A loopback DNS server for tests: answers TXT and A questions over UDP from a table, on
// 127.0.0.1 with a port chosen by the system. Unknown names get NXDOMAIN; a known name without
// records of the asked type gets an empty answer. Counts the questions per name.
#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace peers {

class DnsFake {
public:
  // receive() has to come before the thread: without pending work io_.run() would return at once.
  // The thread starts in the body, when the members declared after it exist too.
  DnsFake() : socket_(io_, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    receive();
    thread_ = std::thread([this] { io_.run(); });
  }
  // Joins before the members are destroyed, since the handler uses them.
  ~DnsFake() {
    io_.stop();
    thread_.join();
  }
  DnsFake(const DnsFake&) = delete;
  DnsFake& operator=(const DnsFake&) = delete;

  std::uint16_t port() const { return socket_.local_endpoint().port(); }

  // One TXT record made of these character strings (each at most 255 bytes).
  void txt(const std::string& name, std::vector<std::string> strings) {
    std::string rdata;
    // Each string follows its length byte: {"ab", "c"} becomes 2 a b 1 c.
    for (const auto& s : strings) {
      rdata += static_cast<char>(s.size());
      rdata += s;
    }
    add(name, 16, std::move(rdata));
  }
  void a(const std::string& name, const std::string& ipv4) {
    std::array<unsigned char, 4> b{};
    ::inet_pton(AF_INET, ipv4.c_str(), b.data());
    add(name, 1, std::string(b.begin(), b.end()));
  }
  // Counts well-formed questions of any type, also for unknown names; 0 if never asked.
  int questions(const std::string& name) {
    std::lock_guard lock(mutex_);
    return asked_[key(name)];
  }
  int all_questions() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& [k, v] : asked_) n += v;
    return n;
  }

private:
  // Names are stored and looked up in one form: "Example.COM." becomes "example.com".
  static std::string key(std::string name) {
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    while (!name.empty() && name.back() == '.') name.pop_back();
    return name;
  }
  void add(const std::string& name, std::uint16_t type, std::string rdata) {
    std::lock_guard lock(mutex_);
    records_[key(name)].push_back({type, std::move(rdata)});
  }

  // Re-arms itself only after the reply is sent, because the next receive overwrites in_ and
  // from_. An error ends the loop.
  void receive() {
    socket_.async_receive_from(boost::asio::buffer(in_), from_, [this](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      std::string reply = answer(std::string(in_.data(), n));
      if (!reply.empty()) {
        boost::system::error_code ignored;
        socket_.send_to(boost::asio::buffer(reply), from_, 0, ignored);
      }
      receive();
    });
  }

  std::string answer(const std::string& q) {
    // An empty result means no reply. The question starts behind the 12-byte header.
    if (q.size() < 12) return {};
    std::size_t i = 12;
    std::string name;
    while (i < q.size() && q[i] != 0) {
      std::size_t len = static_cast<unsigned char>(q[i]);
      // Also refuses compression pointers, whose first byte is at least 0xC0.
      if (len > 63 || i + 1 + len > q.size()) return {};
      if (!name.empty()) name += '.';
      name.append(q, i + 1, len);
      i += 1 + len;
    }
    // Room for the closing zero byte, two bytes of type and two of class.
    if (i + 5 > q.size()) return {};
    std::uint16_t type =
        static_cast<std::uint16_t>((static_cast<unsigned char>(q[i + 1]) << 8) | static_cast<unsigned char>(q[i + 2]));
    std::size_t question_end = i + 5;

    // Held until the return: rdatas points into records_, and add() could move those strings.
    std::lock_guard lock(mutex_);
    std::string k = key(name);
    asked_[k]++;
    auto it = records_.find(k);
    std::vector<const std::string*> rdatas;
    if (it != records_.end())
      for (const auto& [t, rd] : it->second)
        if (t == type) rdatas.push_back(&rd);

    std::string r;
    r += q.substr(0, 2);                                            // id
    r += static_cast<char>(0x80 | (q[2] & 0x01));                   // QR, RD copied
    r += static_cast<char>(0x80 | (it == records_.end() ? 3 : 0));  // RA, NXDOMAIN or NOERROR
    auto u16 = [&r](std::size_t v) {
      r += static_cast<char>((v >> 8) & 0xFF);
      r += static_cast<char>(v & 0xFF);
    };
    u16(1);
    u16(rdatas.size());
    u16(0);
    u16(0);
    // Anything behind the question is dropped, in line with the zero counts above.
    r += q.substr(12, question_end - 12);
    for (const std::string* rd : rdatas) {
      // Pointer to offset 12, where the name in the question starts.
      r += "\xC0\x0C";
      u16(type);
      u16(1);
      // TTL of 60 seconds; the explicit length is needed because the text starts with a zero byte.
      r += std::string("\x00\x00\x00\x3C", 4);
      u16(rd->size());
      r += *rd;
    }
    return r;
  }

  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint from_;
  std::array<char, 4096> in_{};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::vector<std::pair<std::uint16_t, std::string>>> records_;
  std::map<std::string, int> asked_;
};

}  // namespace peers
