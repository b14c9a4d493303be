#include "platform/dns/dns.hpp"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>
#include <mutex>
#include <optional>

namespace platform::dns {

// resolv.h also names a function __res_state, so the type is spelt out once here.
using State = struct __res_state;

// res_state objects are not safe to share between threads: each query takes one from the pool
// (or sets up a new one) and gives it back, so the configuration is read once per state, not
// per query, and concurrent look-ups never wait on one another.
struct Resolver::Impl {
  std::optional<sockaddr_in> server;
  std::mutex mutex;
  std::vector<std::unique_ptr<State>> idle;

  ~Impl() {
    for (auto& st : idle) res_nclose(st.get());
  }

  std::expected<std::unique_ptr<State>, std::string> take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto st = std::move(idle.back());
        idle.pop_back();
        return st;
      }
    }
    auto st = std::make_unique<State>();
    std::memset(st.get(), 0, sizeof(State));
    if (res_ninit(st.get()) != 0) {
      res_nclose(st.get());
      return std::unexpected(std::string("the DNS resolver could not be set up"));
    }
    if (server) {
      // An entry of nsaddr_list with its family set takes precedence over the IPv6 copies that
      // res_ninit keeps aside.
      st->nscount = 1;
      st->nsaddr_list[0] = *server;
    }
    return st;
  }

  void give_back(std::unique_ptr<State> st) {
    std::lock_guard lock(mutex);
    idle.push_back(std::move(st));
  }
};

Resolver::Resolver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Resolver::~Resolver() = default;

std::expected<std::shared_ptr<Resolver>, std::string> Resolver::system() {
  auto impl = std::make_unique<Impl>();
  // Set one state up now, so a configuration that cannot be used fails the building.
  auto st = impl->take();
  if (!st) return std::unexpected(st.error());
  impl->give_back(std::move(*st));
  return std::shared_ptr<Resolver>(new Resolver(std::move(impl)));
}

std::expected<std::shared_ptr<Resolver>, std::string> Resolver::with_server(const std::string& ipv4,
                                                                            std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (ipv4.find('\0') != std::string::npos || inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1)
    return std::unexpected(std::string("not an IPv4 address"));
  auto impl = std::make_unique<Impl>();
  impl->server = addr;
  auto st = impl->take();
  if (!st) return std::unexpected(st.error());
  impl->give_back(std::move(*st));
  return std::shared_ptr<Resolver>(new Resolver(std::move(impl)));
}

bool valid_query_name(std::string_view name) {
  if (name.empty() || name.back() != '.') return false;
  name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

std::expected<std::vector<std::string>, std::string> Resolver::txt(std::string_view name) {
  if (!valid_query_name(name)) return std::unexpected(std::string("not a valid DNS name"));
  auto st = impl_->take();
  if (!st) return std::unexpected(st.error());
  std::string qname(name);  // checked above: no NUL
  std::vector<unsigned char> answer(65536);
  int n = res_nquery(st->get(), qname.c_str(), ns_c_in, ns_t_txt, answer.data(), static_cast<int>(answer.size()));
  impl_->give_back(std::move(*st));
  if (n < 0) return std::unexpected(std::string("no TXT record"));
  std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(n), answer.size());
  return parse_txt_answer(std::span<const unsigned char>(answer.data(), len));
}

std::expected<std::vector<std::string>, std::string> parse_txt_answer(std::span<const unsigned char> message) {
  if (message.empty() || message.size() > 65535) return std::unexpected(std::string("malformed DNS answer"));
  ns_msg msg;
  if (ns_initparse(message.data(), static_cast<int>(message.size()), &msg) != 0)
    return std::unexpected(std::string("malformed DNS answer"));
  std::vector<std::string> records;
  int count = ns_msg_count(msg, ns_s_an);
  // Records are read in order, so each ns_parserr step goes on from the previous one.
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) return std::unexpected(std::string("malformed DNS answer"));
    if (ns_rr_type(rr) != ns_t_txt || ns_rr_class(rr) != ns_c_in) continue;
    const unsigned char* p = ns_rr_rdata(rr);
    std::size_t left = ns_rr_rdlen(rr);
    std::string text;
    while (left > 0) {
      std::size_t piece = p[0];
      if (piece + 1 > left) return std::unexpected(std::string("malformed TXT record"));
      text.append(reinterpret_cast<const char*>(p + 1), piece);
      p += piece + 1;
      left -= piece + 1;
    }
    records.push_back(std::move(text));
  }
  if (records.empty()) return std::unexpected(std::string("no TXT record"));
  return records;
}

}  // namespace platform::dns
