#pragma once
// What an IMAP server says, as plain records: one Response per server line (literals included).
// Texts keep the server's bytes; atoms keep the server's letter case (compare with iequals).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::imap {

enum class Status { Ok, No, Bad, Preauth, Bye };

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
  std::string encoding;    // content-transfer-encoding, as sent
  std::uint64_t size = 0;  // octets
  std::uint64_t lines = 0;                 // text and message parts
  std::optional<Envelope> envelope;        // message/rfc822 parts
  std::vector<BodyPart> children;          // multipart children, or the enclosed message's body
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
  std::optional<Envelope> envelope;
  std::optional<BodyPart> body_structure;  // BODYSTRUCTURE or BODY
  std::optional<std::uint64_t> modseq;
  std::vector<BodySection> sections;

  // The first BODY[...] item whose section text equals `section` (ASCII case-insensitive).
  const BodySection* body(std::string_view section) const;
  // The header block: BODY[HEADER] or RFC822.HEADER.
  const std::string* header() const;
  bool has_flag(std::string_view flag) const;  // ASCII case-insensitive
};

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

struct Capabilities { std::vector<std::string> atoms; };
struct Flags { std::vector<std::string> flags; };
struct Exists { std::uint32_t count = 0; };
struct Recent { std::uint32_t count = 0; };
struct Expunge { std::uint32_t seq = 0; };
struct Search { std::vector<std::uint32_t> numbers; };
struct Enabled { std::vector<std::string> atoms; };
// Anything else a server may say ("* ID (...)", "* NAMESPACE ..."): the name and the raw rest.
struct OtherData { std::string name; std::string raw; };

using Untagged = std::variant<StatusResponse, Capabilities, Flags, Exists, Recent, Expunge, MessageData,
                              ListEntry, MailboxStatus, Search, Enabled, OtherData>;

struct Tagged {
  std::string tag;
  StatusResponse status;
};

struct Continuation {
  std::string text;  // the rest of the "+" line (a base64 challenge for SASL)
};

using Response = std::variant<Untagged, Tagged, Continuation>;

}  // namespace platform::imap
