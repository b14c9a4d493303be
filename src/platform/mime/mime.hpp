#pragma once
// Received messages through GMime: a whole message or a header block alone is parsed once into
// a Message, which offers its top-level header fields in source order with their raw values,
// and readers that turn one raw header value into addresses, a date-time or message ids.
// Parsing never throws; bytes that GMime cannot read as a header block give no Message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// GMime's own type, for code that walks the MIME structure further (body and attachment lists).
// As GMime itself declares it.
// NOLINTNEXTLINE(bugprone-reserved-identifier,modernize-use-using)
typedef struct _GMimeMessage GMimeMessage;

namespace platform::mime {

struct HeaderField {
  std::string name;
  // The source bytes after the colon, folded lines and all, with no decoding at all.
  std::string raw_value;
  // Byte offset of the field (its name) in the parsed source.
  std::int64_t offset = 0;
};

class Message {
public:
  // A header block alone or a whole message. None when the bytes are not a header block.
  static std::optional<Message> parse(std::string_view bytes);

  Message(Message&& other) noexcept;
  Message& operator=(Message&& other) noexcept;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message();

  // The top-level header fields in the order they stand in the source.
  const std::vector<HeaderField>& headers() const { return headers_; }
  // The raw value of the last field of that name (ASCII case-insensitive), if any. Values of any
  // length are kept whole, though GMime itself is handed over-long top-level fields cut short.
  const HeaderField* last(std::string_view name) const;
  GMimeMessage* gmime() const { return message_; }

private:
  explicit Message(GMimeMessage* message);
  GMimeMessage* message_ = nullptr;
  std::vector<HeaderField> headers_;
};

struct Mailbox {
  std::string name;     // decoded display name, empty when there is none
  std::string address;  // as written, may be empty for a broken entry
};

// One entry of an address list: a mailbox, or a named group of mailboxes.
struct AddressEntry {
  bool is_group = false;
  Mailbox mailbox;               // when not a group
  std::string group_name;        // when a group
  std::vector<Mailbox> members;  // when a group
};

// An address-list header value (raw, may be folded and hold encoded words). Never fails:
// unreadable text gives an empty list.
std::vector<AddressEntry> parse_address_list(std::string_view raw);

struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int offset_minutes = 0;  // east of Greenwich positive
};

// An RFC 5322 date-time (and the common malformed variants GMime accepts); fields as stated in
// the header, not converted to UTC.
std::optional<DateTime> parse_date(std::string_view raw);

// The message ids of a References or In-Reply-To value, in order, without angle brackets.
std::vector<std::string> parse_message_ids(std::string_view raw);

// A Message-ID value: the id without angle brackets, or the trimmed unfolded text when GMime
// does not read it as an id.
std::string decode_message_id(std::string_view raw);

}  // namespace platform::mime
