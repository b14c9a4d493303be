#pragma once
// What an IMAP server says, as plain records: one Response per server line (literals included).
// Texts keep the server's bytes; atoms keep the server's letter case (compare with iequals).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::imap {

enum class Status { Ok, No, Bad, Preauth, Bye };

// An optional value kept on the heap: reads like std::optional, but costs one pointer when absent,
// so the records of the many small responses (EXISTS, FLAGS, ...) stay small.
template <typename T>
class Boxed {
public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Boxed(const std::optional<T>& o) : p_(o ? std::make_unique<T>(*o) : nullptr) {}
  Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T& value() {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  const T& value() const {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  template <typename... A>
  T& emplace(A&&... a) {
    p_ = std::make_unique<T>(std::forward<A>(a)...);
    return *p_;
  }
  void reset() { p_.reset(); }
  operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }
  friend bool operator==(const Boxed& b, std::nullopt_t) { return !b.p_; }

private:
  std::unique_ptr<T> p_;
};

// The resp-text of a status response: an optional [CODE args] and the human-readable rest.
struct ResponseText {
  std::optional<std::string> code;  // atom, upper-cased ("UIDVALIDITY", "APPENDUID", ...)
  std::string code_args;            // the raw text between the code atom and "]"
  std::string text;                 // after the code
  std::string raw;                  // everything after the status word, exactly as sent

  // The first argument of the code as a 32-bit number (UIDVALIDITY, UIDNEXT, UNSEEN).
  std::optional<std::uint32_t> code_number() const;
  bool has_code(std::string_view name) const;
};

struct StatusResponse {
  Status status = Status::Ok;
  ResponseText text;
};

struct Address {
  std::optional<std::string> name, adl, mailbox, host;
};

struct Envelope {
  std::optional<std::string> date, subject;
  std::vector<Address> from, sender, reply_to, to, cc, bcc;
  std::optional<std::string> in_reply_to, message_id;
};

using Params = std::vector<std::pair<std::string, std::string>>;

struct Disposition {
  std::string type;  // "attachment", "inline", as sent
  Params params;
};

// One node of a BODYSTRUCTURE. A message/rfc822 part holds its enclosed body as its one child.
struct BodyPart {
  enum class Kind { Basic, Text, Message, Multipart };
  Kind kind = Kind::Basic;
  std::string type;     // "TEXT", "IMAGE", ... ("MULTIPART" for multipart nodes), as sent
  std::string subtype;  // "PLAIN", "MIXED", ... as sent
  Params params;        // content-type parameters (a multipart's come from its extension data)
  std::optional<std::string> id, description;
  std::string encoding;            // content-transfer-encoding, as sent
  std::uint64_t size = 0;          // octets
  std::uint64_t lines = 0;         // text and message parts
  Boxed<Envelope> envelope;        // message/rfc822 parts
  std::vector<BodyPart> children;  // multipart children, or the enclosed message's body
  // extension data
  std::optional<std::string> md5;
  std::optional<Disposition> disposition;
  std::vector<std::string> language;
  std::optional<std::string> location;
};

// One BODY[section]<origin> (or RFC822, RFC822.HEADER, RFC822.TEXT, BINARY[...]) item.
struct BodySection {
  std::string name;     // "BODY", "BINARY", "RFC822", "RFC822.HEADER", "RFC822.TEXT" (upper-cased)
  std::string section;  // the text between the brackets, as sent ("", "HEADER", "1.2", ...)
  std::optional<std::uint32_t> origin;
  std::optional<std::string> data;  // NIL gives none
};

// The attributes of one FETCH response.
struct MessageData {
  std::uint32_t seq = 0;
  std::optional<std::uint32_t> uid;
  std::optional<std::vector<std::string>> flags;
  std::optional<std::string> internal_date;
  std::optional<std::uint64_t> size;  // RFC822.SIZE
  Boxed<Envelope> envelope;
  Boxed<BodyPart> body_structure;  // BODYSTRUCTURE or BODY
  std::optional<std::uint64_t> modseq;
  std::vector<BodySection> sections;

  // The first BODY[...] item whose section text equals `section` (ASCII case-insensitive).
  const BodySection* body(std::string_view section) const;
  // The header block: BODY[HEADER] or RFC822.HEADER.
  const std::string* header() const;
  bool has_flag(std::string_view flag) const;  // ASCII case-insensitive
};

// The response for one UID in a FETCH answer: the first response of that UID for which
// `carries` holds (any response of the UID when it is null), else the first response of the UID;
// none when no response names the UID. A server may add FETCH responses of its own (a flag change
// it announces) to any answer, before or after the one asked for, so a fetch of one message
// never takes the first response for its own.
const MessageData* find_uid(const std::vector<MessageData>& fetched, std::uint32_t uid,
                            bool (*carries)(const MessageData&) = nullptr);

struct ListEntry {
  std::vector<std::string> attributes;  // "\\Noselect", "\\Sent", ... as sent
  std::optional<std::string> delimiter;
  std::string name;  // the mailbox name as sent (modified UTF-7)
  bool has_attribute(std::string_view a) const;
};

struct MailboxStatus {
  std::string mailbox;
  std::vector<std::pair<std::string, std::uint64_t>> items;  // upper-cased names, in answer order
  std::optional<std::uint64_t> get(std::string_view name) const;
};

struct Capabilities {
  std::vector<std::string> atoms;
};
struct Flags {
  std::vector<std::string> flags;
};
struct Exists {
  std::uint32_t count = 0;
};
struct Recent {
  std::uint32_t count = 0;
};
struct Expunge {
  std::uint32_t seq = 0;
};
struct Search {
  std::vector<std::uint32_t> numbers;
};
struct Enabled {
  std::vector<std::string> atoms;
};
// Anything else a server may say ("* ID (...)", "* NAMESPACE ..."): the name and the raw rest.
struct OtherData {
  std::string name;
  std::string raw;
};

using Untagged = std::variant<StatusResponse, Capabilities, Flags, Exists, Recent, Expunge, MessageData, ListEntry,
                              MailboxStatus, Search, Enabled, OtherData>;

// About what one untagged response holds in memory: its record, the storage of its strings and
// lists, and what those hold in turn. The one measure of what a server makes the client keep, for
// the bound of a command's answer and for the queue of unsolicited responses alike.
std::size_t held_bytes(const Untagged& u);

struct Tagged {
  std::string tag;
  StatusResponse status;
};

struct Continuation {
  std::string text;  // the rest of the "+" line (a base64 challenge for SASL)
};

using Response = std::variant<Untagged, Tagged, Continuation>;

}  // namespace platform::imap
