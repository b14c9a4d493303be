// The address guard of the logo fetches: a sender's DNS can name any address, so only public
// unicast addresses are connected to, IPv6 forms that carry an IPv4 address judged by that one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "logos/logos.hpp"

namespace logos {
namespace {

// The IANA special-purpose address registries (IPv4 and IPv6), with multicast and the reserved
// ranges added: what a block means for a logo fetch. The first block that holds the address
// decides, so a globally reachable entry inside a larger closed block comes before it.
enum class Verdict {
  Closed,    // not globally reachable: never connected to
  Open,      // globally reachable
  Loopback,  // this computer: only when loopback is allowed
  Embedded,  // carries an IPv4 address, which decides (see public_v6)
};

struct V4Block {
  std::uint32_t net;
  int bits;
  Verdict verdict;
};

constexpr V4Block kV4Blocks[] = {
    {0x00000000, 8, Verdict::Closed},    // 0.0.0.0/8 "this network"
    {0x0A000000, 8, Verdict::Closed},    // 10.0.0.0/8 private
    {0x64400000, 10, Verdict::Closed},   // 100.64.0.0/10 shared (carrier NAT)
    {0x7F000000, 8, Verdict::Loopback},  // 127.0.0.0/8 loopback
    {0xA9FE0000, 16, Verdict::Closed},   // 169.254.0.0/16 link-local
    {0xAC100000, 12, Verdict::Closed},   // 172.16.0.0/12 private
    {0xC0000009, 32, Verdict::Open},     // 192.0.0.9/32 port control anycast
    {0xC000000A, 32, Verdict::Open},     // 192.0.0.10/32 traversal relays anycast
    {0xC0000000, 24, Verdict::Closed},   // 192.0.0.0/24 protocol assignments
    {0xC0000200, 24, Verdict::Closed},   // 192.0.2.0/24 documentation
    {0xC0586300, 24, Verdict::Closed},   // 192.88.99.0/24 former 6to4 relay anycast
    {0xC0A80000, 16, Verdict::Closed},   // 192.168.0.0/16 private
    {0xC6120000, 15, Verdict::Closed},   // 198.18.0.0/15 benchmarking
    {0xC6336400, 24, Verdict::Closed},   // 198.51.100.0/24 documentation
    {0xCB007100, 24, Verdict::Closed},   // 203.0.113.0/24 documentation
    {0xE0000000, 4, Verdict::Closed},    // 224.0.0.0/4 multicast
    {0xF0000000, 4, Verdict::Closed},    // 240.0.0.0/4 reserved, broadcast
};

bool public_v4(std::uint32_t a, bool allow_loopback) {
  for (const auto& block : kV4Blocks) {
    std::uint32_t mask = ~std::uint32_t{0} << (32 - block.bits);
    if ((a & mask) != block.net) continue;
    if (block.verdict == Verdict::Loopback) return allow_loopback;
    return block.verdict == Verdict::Open;
  }
  return true;
}

struct V6Block {
  std::array<unsigned char, 16> prefix;
  int bits;
  Verdict verdict;
};

constexpr std::array<unsigned char, 16> v6(std::initializer_list<unsigned> groups) {
  // Leading 16-bit groups of an address; the rest are zero.
  std::array<unsigned char, 16> out{};
  std::size_t i = 0;
  for (unsigned g : groups) {
    out[i++] = static_cast<unsigned char>(g >> 8);
    out[i++] = static_cast<unsigned char>(g & 0xFF);
  }
  return out;
}

constexpr std::array<unsigned char, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

const V6Block kV6Blocks[] = {
    {{}, 128, Verdict::Closed},                                 // ::/128 unspecified
    {kLoopback6, 128, Verdict::Loopback},                       // ::1/128 loopback
    {v6({0, 0, 0, 0, 0, 0xFFFF}), 96, Verdict::Embedded},       // ::ffff:0:0/96 IPv4-mapped
    {v6({0, 0, 0, 0, 0xFFFF, 0}), 96, Verdict::Embedded},       // ::ffff:0:0:0/96 IPv4-translated
    {{}, 96, Verdict::Embedded},                                // ::/96 IPv4-compatible (deprecated)
    {v6({0x64, 0xFF9B}), 96, Verdict::Embedded},                // 64:ff9b::/96 IPv4/IPv6 translation
    {v6({0x64, 0xFF9B, 1}), 48, Verdict::Closed},               // 64:ff9b:1::/48 local-use translation
    {v6({0x100}), 64, Verdict::Closed},                         // 100::/64 discard-only
    {v6({0x2001, 0x0}), 32, Verdict::Embedded},                 // 2001::/32 Teredo
    {v6({0x2001, 0x1, 0, 0, 0, 0, 0, 1}), 128, Verdict::Open},  // 2001:1::1 port control anycast
    {v6({0x2001, 0x1, 0, 0, 0, 0, 0, 2}), 128, Verdict::Open},  // 2001:1::2 traversal relays anycast
    {v6({0x2001, 0x1, 0, 0, 0, 0, 0, 3}), 128, Verdict::Open},  // 2001:1::3 DNS-SD service registration
    {v6({0x2001, 0x3}), 32, Verdict::Open},                     // 2001:3::/32 AMT
    {v6({0x2001, 0x4, 0x112}), 48, Verdict::Open},              // 2001:4:112::/48 AS112
    {v6({0x2001, 0x20}), 28, Verdict::Open},                    // 2001:20::/28 ORCHIDv2
    {v6({0x2001, 0x30}), 28, Verdict::Open},                    // 2001:30::/28 drone remote ID
    {v6({0x2001}), 23, Verdict::Closed},                        // 2001::/23 protocol assignments
    {v6({0x2001, 0xDB8}), 32, Verdict::Closed},                 // 2001:db8::/32 documentation
    {v6({0x2002}), 16, Verdict::Embedded},                      // 2002::/16 6to4
    {v6({0x3FFF}), 20, Verdict::Closed},                        // 3fff::/20 documentation
    {v6({0x5F00}), 16, Verdict::Closed},                        // 5f00::/16 segment routing
    {v6({0xFC00}), 7, Verdict::Closed},                         // fc00::/7 unique local
    {v6({0xFE80}), 10, Verdict::Closed},                        // fe80::/10 link-local
    {v6({0xFEC0}), 10, Verdict::Closed},                        // fec0::/10 former site-local
    {v6({0xFF00}), 8, Verdict::Closed},                         // ff00::/8 multicast
    {v6({0x2000}), 3, Verdict::Open},                           // 2000::/3 global unicast
};

bool in_block(const unsigned char* b, const V6Block& block) {
  int whole = block.bits / 8, rest = block.bits % 8;
  if (std::memcmp(b, block.prefix.data(), static_cast<std::size_t>(whole)) != 0) return false;
  if (rest == 0) return true;
  auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (b[whole] & mask) == (block.prefix[static_cast<std::size_t>(whole)] & mask);
}

std::uint32_t v4_at(const unsigned char* b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

bool public_v6(const unsigned char* b, bool allow_loopback) {
  for (const auto& block : kV6Blocks) {
    if (!in_block(b, block)) continue;
    switch (block.verdict) {
      case Verdict::Closed: return false;
      case Verdict::Open: return true;
      case Verdict::Loopback: return allow_loopback;
      case Verdict::Embedded: break;
    }
    // The packets end up at the IPv4 address inside: judged as that address.
    if (b[0] == 0x20 && b[1] == 0x02) return public_v4(v4_at(b, 2), allow_loopback);  // 6to4: bits 16-47
    if (b[0] == 0x20 && b[1] == 0x01) {
      // Teredo: the server's address in bits 32-63, the client's inverted in the last 32 bits.
      return public_v4(v4_at(b, 4), allow_loopback) && public_v4(~v4_at(b, 12), allow_loopback);
    }
    return public_v4(v4_at(b, 12), allow_loopback);  // the last 32 bits
  }
  // Outside global unicast: unassigned or reserved space.
  return false;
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
