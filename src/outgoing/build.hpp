#pragma once
// Outgoing messages as Internet messages (RFC 5322 with MIME bodies), for IMAP drafts and for
// SMTP sending: the built message keeps its header fields, its body tree and its SMTP envelope,
// and formats to the exact bytes that are sent and appended.
//
// Random parts (boundaries, the Message-ID local part), the clock and the host name come from a
// BuildEnv so the bytes can be reproduced; build_message without one uses the system's.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts.hpp"
#include "core/error.hpp"
#include "core/outgoing.hpp"

namespace outgoing {

// An address that passed the RFC 5322 address checks, with its display name unchanged.
struct Mailbox {
  std::optional<std::string> name;
  std::string email;
  bool operator==(const Mailbox&) const = default;
};

struct HeaderField {
  std::string name;
  std::string raw;      // the value as the program set it
  std::string encoded;  // "Name: value" as written, folded, with its final CRLF
  bool operator==(const HeaderField&) const = default;
};

// One body part: a single part (its header fields and its transfer-encoded bytes) or a
// multipart (kind, boundary, parts).
struct MimePart {
  std::vector<HeaderField> headers;  // single part only
  std::string body;                  // single part only, already encoded
  std::string kind;                  // "alternative" or "mixed"; empty for a single part
  std::string boundary;
  std::vector<MimePart> parts;

  bool is_multipart() const { return !kind.empty(); }
  bool operator==(const MimePart&) const = default;
};

struct Envelope {
  std::string from;             // the From mailbox's address
  std::vector<std::string> to;  // To, then Cc, then Bcc, duplicates kept
  bool operator==(const Envelope&) const = default;
};

class BuiltMessage {
public:
  BuiltMessage(std::vector<HeaderField> headers, MimePart body, Envelope envelope)
      : headers_(std::move(headers)), body_(std::move(body)), envelope_(std::move(envelope)) {}

  const std::vector<HeaderField>& headers() const { return headers_; }
  const MimePart& body() const { return body_; }
  const Envelope& envelope() const { return envelope_; }
  // The raw value of the named field (ASCII case-insensitive), if the message has it.
  std::optional<std::string> header(std::string_view name) const;
  // The whole message as it goes over the wire, every line ending in CRLF.
  std::string formatted() const;

  bool operator==(const BuiltMessage&) const = default;

private:
  std::vector<HeaderField> headers_;
  MimePart body_;
  Envelope envelope_;
};

// A failure of the message builder, with its own text
// ("missing destination address, invalid envelope", ...).
struct BuildError {
  std::string text;
};

struct BuildEnv {
  // n random ASCII letters and digits.
  std::function<std::string(std::size_t n)> random_alnum;
  std::function<std::chrono::system_clock::time_point()> now;
  // The computer's host name as the system reports it; none when it cannot be read.
  std::function<std::optional<std::string>()> host_name;

  // A fast non-cryptographic generator, the system clock and gethostname.
  static BuildEnv system();
};

// What a draft writes for an address the checks refuse: a mailbox named with the text as typed
// at this address, which no mail can reach (the "invalid" top-level domain is reserved for that,
// RFC 2606). The composer turns it back into the typed text when the draft is opened again.
inline constexpr std::string_view as_typed_address = "as-typed@invalid";

// "Invalid address <email>: <reason>" for an address that is not a usable RFC 5322 address.
core::Result<Mailbox> mailbox_from_address(const core::EmailAddress& address);

// The builder's result as the command sees it; a builder failure keeps its own text.
core::Result<BuiltMessage> finish_build(std::expected<BuiltMessage, BuildError> built);

// The message for a draft (for_draft: keeps Bcc; no recipient needed) or for sending.
// The caller has applied core::check_from_address to the message's `from`.
core::Result<BuiltMessage> build_message(const core::AccountConfig& account, const core::OutgoingMessage& message,
                                         bool for_draft);
core::Result<BuiltMessage> build_message(const core::AccountConfig& account, const core::OutgoingMessage& message,
                                         bool for_draft, const BuildEnv& env);

// The domain written into Message-IDs: the host name when it is valid UTF-8 and a dot-atom
// (so it cannot break the header), "localhost" otherwise.
std::string message_id_domain(const std::optional<std::string>& host_name);

// "Sun, 13 Dec 2026 19:35:30 +0000".
std::string date_text(std::chrono::system_clock::time_point when);

}  // namespace outgoing
