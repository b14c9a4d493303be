#pragma once
// DNS TXT look-ups through the system's stub resolver (libresolv), blocking: call them from the
// run time's blocking pool. Name servers come from /etc/resolv.conf unless a test names its own.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dns {

class Resolver {
public:
  // The system's configuration. Fails when the resolver cannot be set up from it.
  static std::expected<std::shared_ptr<Resolver>, std::string> system();
  // Every query goes to this one server (an IPv4 address text and a port), over UDP and, for
  // truncated answers, TCP. For tests with a loopback server.
  static std::expected<std::shared_ptr<Resolver>, std::string> with_server(const std::string& ipv4, std::uint16_t port);

  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The TXT records of a fully qualified name ("default._bimi.example.com."), in answer order,
  // each the concatenation of its character strings as raw bytes. A name that does not exist,
  // has no TXT record or cannot be asked is an error. Safe to call from several threads at once.
  std::expected<std::vector<std::string>, std::string> txt(std::string_view name);

  struct Impl;

private:
  explicit Resolver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The TXT records among the answers of a DNS response message (other types are passed over).
std::expected<std::vector<std::string>, std::string> parse_txt_answer(std::span<const unsigned char> message);

// Whether a text is a fully qualified DNS name we ask for: labels of 1 to 63 bytes of
// letters, digits, "-" and "_", at most 253 bytes before the final ".".
bool valid_query_name(std::string_view name);

}  // namespace platform::dns
