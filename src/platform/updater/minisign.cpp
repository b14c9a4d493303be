/*
 * Parses minisign public keys and signatures and checks an update against them. `parse_public_key`
 * and `parse_signature` accept a file's text, or that text wrapped once more in base64, and reduce
 * it to fixed-size fields; `verify` then takes both results and the form of the data that the
 * signature covers, the bytes themselves or their BLAKE2b-512 digest. `Blake2b512` computes that
 * digest piece by piece, through calls of `update` followed by one `finish`. Parsing and `verify`
 * report failure as an error text.
 */
#include "platform/updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/mime/text.hpp"
#include "platform/openssl.hpp"

namespace platform::updater {

namespace {

// Key and signature files are a few hundred bytes; comments are capped as minisign caps them.
constexpr std::size_t kMaxText = 8192;
constexpr std::string_view kUntrusted = "untrusted comment:";
// The final space belongs to the prefix: what follows is the comment exactly as signed, and one
// stray byte would fail the global signature.
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Lines without their line ends; at most `limit` lines are taken, the rest stays in the last.
std::vector<std::string_view> lines(std::string_view text) {
  // The views point into `text`, which must outlive them. A line break at the very end adds no
  // empty line: "a\nb\n" gives two lines.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // The callers have checked the lengths; a shorter text would leave the rest zero.
  out.fill(0);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
}

// The decoded line is split at fixed offsets: 2 bytes of algorithm, 8 of key id and 32 of key, 42
// in all. The size is checked first, so no substr can run past the end.
std::expected<PublicKey, std::string> key_from_line(std::string_view line) {
  auto raw = base64_decode(trim(line));
  if (!raw || raw->size() != 42) return std::unexpected(std::string("the update key is not a minisign public key"));
  if (raw->substr(0, 2) != "Ed") return std::unexpected(std::string("the update key is not an Ed25519 minisign key"));
  PublicKey key;
  copy_to(key.id, std::string_view(*raw).substr(2, 8));
  copy_to(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

// Lines after the second are ignored, whereas `signature_from_file` lets only empty ones follow
// its four.
std::expected<PublicKey, std::string> key_from_file(std::string_view text) {
  auto ls = lines(text);
  if (ls.size() < 2 || !ls[0].starts_with(kUntrusted))
    return std::unexpected(std::string("the update key is not a minisign public key"));
  return key_from_line(ls[1]);
}

// The four lines are the untrusted comment, the signature (2 + 8 + 64 = 74 bytes), the trusted
// comment and the global signature (64 bytes). The untrusted comment is checked for its prefix and
// dropped, since neither signature covers it.
std::expected<Signature, std::string> signature_from_file(std::string_view text) {
  const std::string bad = "the update's signature is not a minisign signature";
  auto ls = lines(text);
  // A final line break leaves an empty fifth line; nothing else may follow.
  while (ls.size() > 4 && ls.back().empty()) ls.pop_back();
  if (ls.size() != 4 || !ls[0].starts_with(kUntrusted) || !ls[2].starts_with(kTrusted)) return std::unexpected(bad);
  auto first = base64_decode(trim(ls[1]));
  auto global = base64_decode(trim(ls[3]));
  if (!first || first->size() != 74 || !global || global->size() != 64) return std::unexpected(bad);
  Signature sig;
  // The case of the second letter matters: "ED" signs the BLAKE2b-512 digest, "Ed" the bytes
  // themselves. `verify` reads `prehashed` to know which of the two it needs.
  std::string_view alg = std::string_view(*first).substr(0, 2);
  if (alg == "ED")
    sig.prehashed = true;
  else if (alg == "Ed")
    sig.prehashed = false;
  else
    return std::unexpected(std::string("the update's signature uses an algorithm Larkpost does not know"));
  copy_to(sig.key_id, std::string_view(*first).substr(2, 8));
  copy_to(sig.signature, std::string_view(*first).substr(10, 64));
  // Copied, because the line may be a view into the decoded text that `parse_signature` drops on
  // return. It is not trimmed, as its spaces are signed too.
  sig.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
  copy_to(sig.global_signature, *global);
  return sig;
}

}  // namespace

// Gives the whole decoded text or nullopt, never a part. Empty text is valid and gives an empty
// string.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding only at the very end, in the last one or two places.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
      } else {
        // Refuses a character after padding, as in "AB=C".
        if (pad > 0) return std::nullopt;
        v[k] = platform::mime::base64_value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    // Four 6-bit values make 24 bits, or up to three bytes. "TWE=" has the values 19, 22, 4 and 0,
    // so `n` is 0x4d6100: "Ma" is written and the low byte is zero, as required below. "TWF="
    // gives 0x4d6140 and is refused.
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
    // Unused bits must be zero, so each byte string has one text.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0)) return std::nullopt;
  }
  return out;
}

std::string base64_encode(std::string_view s) {
  static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((s.size() + 2) / 3 * 4);
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over its
  // neighbours' bits.
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
  std::size_t i = 0;
  for (; i + 3 <= s.size(); i += 3) {
    std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
  }
  // The last byte's 8 bits fill two characters, the second topped up with four zero bits: "M"
  // becomes "TQ==". `base64_decode` insists on those zeros.
  if (s.size() - i == 1) out += {a[b(i) >> 2], a[(b(i) & 3) << 4], '=', '='};
  if (s.size() - i == 2) {
    std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
  }
  return out;
}

// Tries three forms in turn: a key file, a bare key line and a key file in base64. A bare line has
// 56 characters, as 42 / 3 * 4 = 56; a wrapped file contains such a line and is longer, so the
// length tells them apart.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  if (text.size() > kMaxText) return std::unexpected(std::string("the update key is not a minisign public key"));
  std::string_view t = trim(text);
  if (t.starts_with(kUntrusted)) return key_from_file(t);
  if (t.size() == 56) return key_from_line(t);
  auto file = base64_decode(t);
  if (!file || !std::string_view(*file).starts_with(kUntrusted))
    return std::unexpected(std::string("the update key is not a minisign public key"));
  return key_from_file(*file);
}

// Unlike a key, a signature has no bare one-line form, because `verify` also needs the trusted
// comment and the global signature.
std::expected<Signature, std::string> parse_signature(std::string_view text) {
  if (text.size() > kMaxText) return std::unexpected(std::string("the update's signature is not a minisign signature"));
  std::string_view t = trim(text);
  if (t.starts_with(kUntrusted)) return signature_from_file(t);
  auto file = base64_decode(t);
  if (!file || !std::string_view(*file).starts_with(kUntrusted))
    return std::unexpected(std::string("the update's signature is not a minisign signature"));
  return signature_from_file(*file);
}

struct Blake2b512::Ctx {
  EVP_MD_CTX* md = nullptr;
  // EVP_MD_CTX_free accepts null, so this also holds when the context could not be created.
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Blake2b512::Blake2b512() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (ctx_->md) EVP_DigestInit_ex(ctx_->md, EVP_blake2b512(), nullptr);
}

// Defined here because unique_ptr needs the complete `Ctx` to delete it.
Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::string_view bytes) {
  if (ctx_->md) EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

// Call it once, after the last `update`: EVP_DigestFinal_ex ends the computation and nothing here
// starts a new one.
std::array<std::uint8_t, 64> Blake2b512::finish() {
  std::array<std::uint8_t, 64> out{};
  unsigned int len = 0;
  if (ctx_->md) EVP_DigestFinal_ex(ctx_->md, out.data(), &len);
  return out;
}

// An unusable key, a failed allocation and a wrong signature all give false.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& sig,
                    std::string_view message) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 takes the whole message in one call and no separate digest, hence the nulls. The
  // results are compared with 1 because OpenSSL may report an error as a negative number, which
  // would count as true.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, const SignedData& data) {
  // The id is only a label, compared first so that a different key is reported as such and not as
  // a mismatch; the proof is the signature check below.
  if (sig.key_id != key.id)
    return std::unexpected(std::string("the update was signed with a key that this build of Larkpost does not trust"));
  bool ok = false;
  if (sig.prehashed) {
    if (!data.blake2b) return std::unexpected(std::string("the update's digest is missing"));
    std::string_view digest(reinterpret_cast<const char*>(data.blake2b->data()), data.blake2b->size());
    ok = ed25519_verify(key.key, sig.signature, digest);
  } else {
    if (!data.bytes) return std::unexpected(std::string("the update's bytes are missing"));
    ok = ed25519_verify(key.key, sig.signature, *data.bytes);
  }
  if (!ok) return std::unexpected(std::string("the update's signature does not match the downloaded package"));
  // The global signature covers the 64 signature bytes followed by the trusted comment, which ties
  // the comment to this signature: moved to another one, it fails. Until this check has passed,
  // `trusted_comment` is unproven.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (!ed25519_verify(key.key, sig.global_signature, global))
    return std::unexpected(std::string("the update's signature comment has been altered"));
  return {};
}

}  // namespace platform::updater
