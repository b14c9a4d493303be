#pragma once
// One IMAP connection: tagged commands and their completions, with the untagged data each command
// gathers. Used by one task at a time.
//
//   auto s = Session(make_stream(std::move(tls_stream)));
//   co_await s.read_greeting();
//   co_await s.login(user, password);
//   auto box = co_await s.select("INBOX");              // EXISTS, UIDVALIDITY, UIDNEXT
//   auto set = SequenceSet::from_ids({"12", "9"});      // refuses anything but decimal UIDs
//   auto msgs = co_await s.uid_fetch(*set, "(UID FLAGS BODY.PEEK[HEADER])");
//
// Every operation answers Result<T>: NO and BAD completions carry the server's response text
// (code included) exactly as sent; a refused argument (CR, LF or NUL in a quoted string or a
// command line, a bad message set) is a Validation error and nothing is sent. Untagged data that
// an operation does not consume goes to the unsolicited queue (the oldest dropped past 10,000
// responses or 16 MiB held).
//
// An untagged response that cannot be read is passed over (one "[imap]" line on standard error
// per command) and the command keeps the rest of its answer. A server that breaks the protocol in
// a way that leaves the two sides out of step (a completion for a command never sent, a line,
// literal or answer past its bound), and any failure while the server waits for a literal or a
// SASL answer or idles, fails the command with a Parse error (or the I/O error) and closes the
// session (usable() turns false); the pool then replaces it.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/imap/encoding.hpp"
#include "platform/imap/error.hpp"
#include "platform/imap/parser.hpp"
#include "platform/imap/response.hpp"
#include "platform/imap/stream.hpp"

namespace platform::imap {

template <typename T>
using Task = boost::asio::awaitable<Result<T>>;

struct Mailbox {
  std::uint32_t exists = 0;
  std::uint32_t recent = 0;
  std::optional<std::uint32_t> uid_validity, uid_next, unseen;
  std::optional<std::uint64_t> highest_modseq;
  std::vector<std::string> flags, permanent_flags;
  bool read_only = false;
};

// The tagged completion of a command with every untagged response read before it.
struct Completion {
  StatusResponse status;
  std::vector<Untagged> data;
};

// APPENDUID: the new message's UID(s) in the destination (uid set text, e.g. "3955").
struct AppendUid {
  std::uint32_t uid_validity = 0;
  std::string uids;
};
// COPYUID: source UIDs and the UIDs they got in the destination, as set texts.
struct CopyUid {
  std::uint32_t uid_validity = 0;
  std::string source, destination;
};
std::optional<AppendUid> parse_append_uid(const ResponseText& t);
std::optional<CopyUid> parse_copy_uid(const ResponseText& t);

// A SELECT's mailbox with the answer of the UID FETCH sent along with it.
struct SelectedFetch {
  Mailbox mailbox;
  Result<std::vector<MessageData>> fetched;
};

// timed_out: the wait ran out without news. Otherwise `updates` holds what the server reported
// (EXISTS, EXPUNGE, FETCH, ...); both false and empty means the server ended IDLE on its own.
// Untagged OK responses ("Still here") are keep-alives, not news.
struct IdleResult {
  bool timed_out = false;
  std::vector<Untagged> updates;
};

// Which bound of SessionLimits a command's answer is held to.
enum class Bound { Status, Page, Message };

// What a server may make the session hold for one command: everything its answer gathers, counted
// as held_bytes counts it (also while each response is being parsed), whatever the shape of the
// lines. Each command is held to the bound of what it legitimately needs.
struct SessionLimits {
  std::uint64_t literal = 64ull << 20;  // one literal: the largest message body taken
  // Commands answered by their completion and a few responses: NOOP, IDLE, LOGIN, AUTHENTICATE,
  // CAPABILITY, SELECT, EXAMINE, STATUS, CREATE, SUBSCRIBE, APPEND, STARTTLS, LOGOUT.
  std::uint64_t status = 1ull << 20;
  // A page of answers: LIST, SEARCH, STORE, COPY, MOVE, EXPUNGE, command(), and FETCH of headers
  // and flags (a page of 1,000 header blocks with their structures holds some 10 to 25 MB).
  std::uint64_t page = 32ull << 20;
  // FETCH of whole messages (Bound::Message): a body up to the literal bound and what comes with it.
  std::uint64_t message = (64ull << 20) + (8ull << 20);
};

// One SASL step: given the server's decoded challenge, the raw bytes to answer (the session
// base64-encodes them). An error aborts the exchange with "*".
using SaslResponder = std::function<Result<std::string>(std::string_view challenge)>;

class Session {
public:
  explicit Session(std::unique_ptr<ByteStream> stream);
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // The first response of the server (OK, PREAUTH or BYE), whatever its status.
  Task<StatusResponse> read_greeting();

  Task<std::vector<std::string>> capability();
  // Capabilities as last announced (CAPABILITY response or [CAPABILITY ...] code).
  const std::vector<std::string>& capabilities() const;
  bool has_capability(std::string_view name) const;

  Task<void> login(std::string_view user, std::string_view password);
  Task<void> authenticate(std::string_view mechanism, SaslResponder respond);
  // STARTTLS; on OK gives the plain stream back for the caller to wrap in TLS. Bytes the server
  // sent after the completion are thrown away: they arrived before any protection. The session
  // is unusable afterwards; start a new one over the TLS stream (no greeting follows).
  Task<std::unique_ptr<ByteStream>> starttls();

  Task<Mailbox> select(std::string_view mailbox);
  Task<Mailbox> examine(std::string_view mailbox);
  Task<void> noop();
  Task<void> logout();

  Task<std::vector<ListEntry>> list(std::string_view reference, std::string_view pattern);
  Task<MailboxStatus> status(std::string_view mailbox, std::string_view items);  // items "(MESSAGES UNSEEN)"
  Task<void> create(std::string_view mailbox);
  Task<void> subscribe(std::string_view mailbox);
  // Any other command, written as given after the tag ("GETQUOTAROOT \"INBOX\""); it must be
  // complete and hold no line break.
  Task<Completion> command(std::string_view text);

  Task<std::vector<std::uint32_t>> search(std::string_view criteria);
  Task<std::vector<std::uint32_t>> uid_search(std::string_view criteria);
  // Bound::Message for whole message bodies; headers, flags and parts of a page fit Bound::Page.
  Task<std::vector<MessageData>> fetch(const SequenceSet& set, std::string_view items, Bound bound = Bound::Page);
  Task<std::vector<MessageData>> uid_fetch(const SequenceSet& set, std::string_view items, Bound bound = Bound::Page);
  // SELECT and a UID FETCH meant for the mailbox it opens, sent in one write: one round trip for
  // a caller that knows which messages it wants before the SELECT answers. Fails as select()
  // would when the SELECT fails (after reading the FETCH's answer too, so the session stays in
  // step); otherwise `fetched` is what uid_fetch would answer, or a Parse error when the server
  // completed the FETCH first.
  Task<SelectedFetch> select_and_uid_fetch(std::string_view mailbox, const SequenceSet& set, std::string_view items);
  // operation: "+FLAGS.SILENT (\\Deleted)" and the like. Gives the FETCH echoes, if any.
  Task<std::vector<MessageData>> store(const SequenceSet& set, std::string_view operation);
  Task<std::vector<MessageData>> uid_store(const SequenceSet& set, std::string_view operation);
  Task<std::optional<CopyUid>> uid_copy(const SequenceSet& set, std::string_view mailbox);
  Task<std::optional<CopyUid>> uid_move(const SequenceSet& set, std::string_view mailbox);
  // The sequence numbers the server reports as expunged.
  Task<std::vector<std::uint32_t>> expunge();
  Task<std::vector<std::uint32_t>> uid_expunge(const SequenceSet& set);
  // flags like "\\Seen"; date in INTERNALDATE form ("17-Jul-1996 02:44:25 -0700") or none.
  Task<std::optional<AppendUid>> append(std::string_view mailbox, const std::vector<std::string>& flags,
                                        std::optional<std::string_view> date, std::string_view message);

  // IDLE until the server reports data or `wait` passes, then DONE and the completion.
  Task<IdleResult> idle(Duration wait);

  // Bounds no real server reaches; passing one fails the command and closes the session.
  void set_limits(const SessionLimits& limits);

  std::vector<Untagged> take_unsolicited();
  // False after the connection failed, the protocol went out of step, or a command was abandoned
  // while the server waited for its literal or idled.
  bool usable() const;
  // Whether a mailbox may be selected: a SELECT or EXAMINE (by its own call or as command text)
  // was sent and not refused since.
  bool may_have_mailbox_selected() const;
  void close();

  struct State;  // defined in session.cpp

private:
  // SELECT or EXAMINE: the same answer, read-write or read-only.
  Task<Mailbox> open_mailbox(std::string_view verb, std::string_view mailbox);
  std::unique_ptr<State> s_;
};

}  // namespace platform::imap
