// The address guard of the logo fetches: a sender's DNS can name any address, so only public
// unicast addresses are connected to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "logos/logos.hpp"

namespace logos {
namespace {

bool public_v4(std::uint32_t a, bool allow_loopback) {
  auto in = [a](std::uint32_t net, int bits) {
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (a & mask) == net;
  };
  if (in(0x7F000000, 8)) return allow_loopback;  // 127.0.0.0/8 loopback
  if (in(0x00000000, 8)) return false;           // 0.0.0.0/8 unspecified, "this network"
  if (in(0x0A000000, 8)) return false;           // 10.0.0.0/8 private
  if (in(0x64400000, 10)) return false;          // 100.64.0.0/10 shared (carrier NAT)
  if (in(0xA9FE0000, 16)) return false;          // 169.254.0.0/16 link-local
  if (in(0xAC100000, 12)) return false;          // 172.16.0.0/12 private
  if (in(0xC0A80000, 16)) return false;          // 192.168.0.0/16 private
  if (in(0xE0000000, 4)) return false;           // 224.0.0.0/4 multicast
  if (in(0xF0000000, 4)) return false;           // 240.0.0.0/4 reserved, broadcast
  return true;
}

bool public_v6(const unsigned char* b, bool allow_loopback) {
  static const unsigned char zero[16] = {};
  auto v4_at_12 = [b] {
    return (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15];
  };
  if (std::memcmp(b, zero, 15) == 0 && b[15] == 0) return false;  // ::
  if (std::memcmp(b, zero, 15) == 0 && b[15] == 1) return allow_loopback;  // ::1
  // ::ffff:a.b.c.d (mapped) and ::a.b.c.d (compatible) reach the IPv4 address itself.
  if (std::memcmp(b, zero, 10) == 0 && b[10] == 0xFF && b[11] == 0xFF) return public_v4(v4_at_12(), allow_loopback);
  if (std::memcmp(b, zero, 12) == 0) return public_v4(v4_at_12(), allow_loopback);
  // 64:ff9b::/96, the NAT64 prefix, translates to the embedded IPv4 address.
  static const unsigned char nat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, nat64, 12) == 0) return public_v4(v4_at_12(), allow_loopback);
  if (b[0] == 0xFF) return false;                       // ff00::/8 multicast
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // fe80::/10 link-local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;  // fec0::/10 site-local
  if ((b[0] & 0xFE) == 0xFC) return false;              // fc00::/7 unique local
  return true;
}

}  // namespace

bool public_address(const void* address, std::size_t length, bool allow_loopback) {
  if (address == nullptr || length < sizeof(sa_family_t)) return false;
  sa_family_t family;
  std::memcpy(&family, static_cast<const char*>(address) + offsetof(sockaddr, sa_family), sizeof family);
  if (family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    return public_v4(ntohl(in.sin_addr.s_addr), allow_loopback);
  }
  if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, address, sizeof in6);
    return public_v6(in6.sin6_addr.s6_addr, allow_loopback);
  }
  return false;
}

bool public_address_text(std::string_view text, bool allow_loopback) {
  if (text.find('\0') != std::string_view::npos) return false;
  std::string s(text);
  sockaddr_in in{};
  if (inet_pton(AF_INET, s.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    return public_address(&in, sizeof in, allow_loopback);
  }
  sockaddr_in6 in6{};
  if (inet_pton(AF_INET6, s.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    return public_address(&in6, sizeof in6, allow_loopback);
  }
  return false;
}

}  // namespace logos
