#pragma once
// minisign public keys and signatures, checked with OpenSSL (Ed25519, and BLAKE2b-512 for the
// pre-hashed form that minisign writes by default).
//
// Key file:       "untrusted comment: ...\n" + base64("Ed" | key id (8) | public key (32))
// Signature file: "untrusted comment: ...\n" + base64(algorithm "Ed"/"ED" | key id (8) | signature (64))
//                 "trusted comment: ...\n"   + base64(signature over the first signature + trusted comment)
// "Ed" signs the file itself, "ED" its BLAKE2b-512 digest. Both signatures must verify, so the
// trusted comment cannot be swapped either.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 digest of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Takes the key file's text, its key line alone, or the base64 of the whole key file (the form
// built into the program).
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// Takes the signature file's text or the base64 of it (the form update manifests carry).
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Standard alphabet with padding; anything else is refused.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// BLAKE2b-512 over data fed in pieces.
class Blake2b512 {
public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  void update(std::string_view bytes);
  std::array<std::uint8_t, 64> finish();

private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// What the file signed: for an "Ed" signature the file's bytes are needed, for "ED" its digest.
struct SignedData {
  std::optional<std::string_view> bytes;
  std::optional<std::array<std::uint8_t, 64>> blake2b;
};

// Checks both signatures against the key; the message says which step failed.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, const SignedData& data);

// Ed25519 over raw bytes (also used by tests to check their own signing).
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& sig,
                    std::string_view message);

}  // namespace platform::updater
