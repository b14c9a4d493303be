#include "platform/imap/session.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace platform::imap {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// --- read-limited stream ------------------------------------------------------------------------

namespace {

class StreamCategory final : public boost::system::error_category {
public:
  const char* name() const noexcept override { return "imap-stream"; }
  std::string message(int ev) const override {
    switch (static_cast<StreamError>(ev)) {
      case StreamError::stopped_responding: return "The mail server stopped responding";
      case StreamError::closed: return "The mail server closed the connection";
    }
    return "stream error";
  }
};

// One inactivity watch per read-limited stream. An operation records its deadline (its start
// plus the limit) and the timer is armed only when it is not armed already; when it fires it
// goes quiet if nothing waits, waits on to the latest deadline while that is still ahead, and
// otherwise marks the stream timed out and broken and shuts the connection down, so the waiting
// read or write ends with an error the stream answers as "stopped responding". Nothing is armed
// or cancelled per operation: a busy connection costs a clock read and an uncontended lock.
//
// The timer's handler runs on any thread of the run time, beside the task that drives the
// stream: the fields below are guarded by `mutex_`, and the handler only ever shuts the
// connection down (ByteStream::shut_down, safe beside a running operation), never closes it.
// The handler holds the watch weakly, so a stream destroyed while the timer is armed leaves
// nothing behind for it: the timer goes with the watch and cancels its wait.
class Watchdog : public std::enable_shared_from_this<Watchdog> {
  using Clock = std::chrono::steady_clock;

public:
  Watchdog(asio::any_io_executor ex, Duration limit, ByteStream* inner, BrokenFlag broken)
      : timer_(ex), limit_(limit), inner_(inner), broken_(std::move(broken)) {}

  // An operation starts; false when the limit has already passed on this stream.
  bool begin() {
    std::lock_guard lock(mutex_);
    if (timed_out_) return false;
    ++waiting_;
    deadline_ = Clock::now() + limit_;
    if (!armed_ && inner_) arm();
    return true;
  }

  // The operation has ended, however it ended; true when the limit passed while it waited.
  bool end() {
    std::lock_guard lock(mutex_);
    --waiting_;
    return timed_out_;
  }

  // Shuts the connection down unless the stream has closed it.
  void shut_down() {
    std::lock_guard lock(mutex_);
    if (inner_) inner_->shut_down();
  }

  // The stream closes or goes away: the connection is not touched from here on.
  void detach() {
    std::lock_guard lock(mutex_);
    inner_ = nullptr;
    timer_.cancel();
  }

private:
  void arm() {
    armed_ = true;
    timer_.expires_at(deadline_);
    timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      if (auto self = weak.lock()) self->fired(ec);
    });
  }

  void fired(boost::system::error_code ec) {
    std::lock_guard lock(mutex_);
    armed_ = false;
    if (ec || !inner_ || waiting_ == 0) return;
    if (Clock::now() < deadline_) {
      arm();
      return;
    }
    timed_out_ = true;
    if (broken_) broken_->store(true);
    inner_->shut_down();
  }

  std::mutex mutex_;
  asio::steady_timer timer_;
  const Duration limit_;
  ByteStream* inner_;  // none once detached
  BrokenFlag broken_;
  Clock::time_point deadline_;
  int waiting_ = 0;  // operations under way
  bool armed_ = false;
  bool timed_out_ = false;
};

// Ends the wait of one operation when it leaves scope, also when the operation is abandoned.
class Waiting {
public:
  explicit Waiting(Watchdog& w) : w_(&w) {}
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  ~Waiting() {
    if (w_) w_->end();
  }
  bool timed_out() { return std::exchange(w_, nullptr)->end(); }

private:
  Watchdog* w_;
};

class LimitedStream final : public ByteStream {
  static constexpr std::size_t kWritePiece = std::size_t{64} * 1024;

public:
  LimitedStream(std::unique_ptr<ByteStream> inner, std::optional<Duration> limit, BrokenFlag broken)
      : inner_(std::move(inner)), broken_(std::move(broken)) {
    if (limit) watchdog_ = std::make_shared<Watchdog>(inner_->get_executor(), *limit, inner_.get(), broken_);
  }
  ~LimitedStream() override {
    if (watchdog_) watchdog_->detach();
  }
  LimitedStream(const LimitedStream&) = delete;
  LimitedStream& operator=(const LimitedStream&) = delete;

  asio::any_io_executor get_executor() override { return inner_->get_executor(); }

  asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(std::span<char> buf) override {
    std::pair<boost::system::error_code, std::size_t> r;
    if (!watchdog_) {
      r = co_await inner_->read_some(buf);
    } else {
      if (!watchdog_->begin()) co_return stopped();
      Waiting waiting(*watchdog_);
      r = co_await inner_->read_some(buf);
      // An outside cancellation ends the read with operation_aborted, which passes through.
      if (waiting.timed_out()) co_return stopped();
    }
    if (r.first == asio::error::eof || (!r.first && r.second == 0 && !buf.empty())) {
      mark_broken();
      co_return std::pair{make_error_code(StreamError::closed), std::size_t{0}};
    }
    co_return r;
  }

  // Written in pieces, each under the limit: a server that stops reading holds the writer no
  // longer than a silent one holds a reader.
  asio::awaitable<boost::system::error_code> write_all(std::string_view data) override {
    if (!watchdog_) co_return co_await inner_->write_all(data);
    while (!data.empty()) {
      std::string_view piece = data.substr(0, kWritePiece);
      if (!watchdog_->begin()) co_return stopped().first;
      Waiting waiting(*watchdog_);
      auto ec = co_await inner_->write_all(piece);
      if (waiting.timed_out()) co_return stopped().first;
      if (ec) {
        mark_broken();
        co_return ec;
      }
      data.remove_prefix(piece.size());
    }
    co_return boost::system::error_code{};
  }

  void close() override {
    if (watchdog_) watchdog_->detach();
    inner_->close();
  }
  void shut_down() override {
    if (watchdog_)
      watchdog_->shut_down();
    else
      inner_->shut_down();
  }

private:
  std::pair<boost::system::error_code, std::size_t> stopped() {
    mark_broken();
    return {make_error_code(StreamError::stopped_responding), 0};
  }
  void mark_broken() {
    if (broken_) broken_->store(true);
  }
  std::unique_ptr<ByteStream> inner_;
  BrokenFlag broken_;
  std::shared_ptr<Watchdog> watchdog_;
};

}  // namespace

const boost::system::error_category& stream_category() {
  static const StreamCategory c;
  return c;
}

std::unique_ptr<ByteStream> with_read_limit(std::unique_ptr<ByteStream> inner, std::optional<Duration> limit,
                                            BrokenFlag broken) {
  return std::make_unique<LimitedStream>(std::move(inner), limit, std::move(broken));
}

// --- response codes ---------------------------------------------------------------------------

namespace {

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t sp = s.find(' ', pos);
    if (sp == std::string_view::npos) sp = s.size();
    if (sp > pos) out.push_back(s.substr(pos, sp - pos));
    pos = sp + 1;
  }
  return out;
}

std::optional<std::uint32_t> to_u32(std::string_view s) {
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool valid_set_text(std::string_view s) { return SequenceSet::parse(s).has_value(); }

bool has_line_break(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::optional<AppendUid> parse_append_uid(const ResponseText& t) {
  if (!t.has_code("APPENDUID")) return std::nullopt;
  auto w = words(t.code_args);
  if (w.size() != 2) return std::nullopt;
  auto v = to_u32(w[0]);
  if (!v || !valid_set_text(w[1])) return std::nullopt;
  return AppendUid{*v, std::string(w[1])};
}

std::optional<CopyUid> parse_copy_uid(const ResponseText& t) {
  if (!t.has_code("COPYUID")) return std::nullopt;
  auto w = words(t.code_args);
  if (w.size() != 3) return std::nullopt;
  auto v = to_u32(w[0]);
  if (!v || !valid_set_text(w[1]) || !valid_set_text(w[2])) return std::nullopt;
  return CopyUid{*v, std::string(w[1]), std::string(w[2])};
}

// --- the session ------------------------------------------------------------------------------

namespace {
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
// A read buffer larger than this is given back once the large response in it has been read, so a
// pooled session does not keep its peak size.
constexpr std::size_t kKeepBuffer = 4 * kReadChunk;
// The unsolicited queue is read only by the next listing of a mailbox; until then it keeps at
// most this much, counted as held_bytes counts it.
constexpr std::size_t kMaxUnsolicited = 10000;
constexpr std::size_t kMaxUnsolicitedBytes = std::size_t{16} * 1024 * 1024;
// Commands abandoned by their reader whose completion may still come.
constexpr std::size_t kMaxAbandoned = 32;

// Where reading for one command stopped.
struct Reply {
  enum class Kind { Data, Continuation, Completion } kind = Kind::Data;
  std::string text;       // a continuation request's text
  std::string tag;        // a completion's tag
  StatusResponse status;  // a completion's status
};

// The error of a completion other than OK, in the server's words.
Error refused(const StatusResponse& status) {
  if (status.status == Status::No) return Error::no(status.text.raw);
  return Error::bad(status.text.raw);
}

// The command's name for a log line: its first word, two for a UID command. Never more: the
// arguments of LOGIN hold a password.
std::string verb_of(std::string_view command) {
  std::size_t end = command.find(' ');
  if (parse::iequals(command.substr(0, end), "UID") && end != std::string_view::npos) end = command.find(' ', end + 1);
  return parse::upper(command.substr(0, end));
}

// What a server sends is never written out: a line of the log names the command and the fault.
void log_passed_over(const std::string& verb, const Error& e) {
  const std::string line = "[imap] " + verb + ": passed over a response that could not be read (" + e.text + ")\n";
  std::fputs(line.c_str(), stderr);
}
}  // namespace

struct Session::State {
  // What the session may do next. Reading for a command is Ready: the server waits for nothing
  // from us. While it waits for a literal (or a SASL answer) after its "+" it is in
  // AwaitingContinuation, and in IDLE it is Idling: bytes from us would be taken as that literal or
  // would end IDLE, so no other command may follow until the wait is over. Closed: broken or ended,
  // nothing more is sent or read. Only move_to changes it.
  enum class Phase { Ready, AwaitingContinuation, Idling, Closed };

  // One command's answer as it is read: untagged data and what it holds, within its bound, and
  // its completion once the reader has met it (while reading for this command or another).
  struct Answer {
    std::string tag;
    std::string verb;
    std::uint64_t bound = 0;
    std::vector<Untagged> data;
    std::uint64_t held = 0;
    bool passed_over = false;  // an unreadable response was passed over (and logged)
    std::optional<StatusResponse> completion;
    // Completed while a command sent before it was still unanswered: which of the two the
    // untagged data read meanwhile belongs to cannot be told.
    bool overtaken = false;
  };

  std::unique_ptr<ByteStream> stream;
  std::string buf;
  std::size_t start = 0;  // first unconsumed byte of buf
  parse::FrameState frame;
  // A response read while its reader was being abandoned (an IDLE wait that ran out as it
  // arrived): handed out by the next read.
  std::optional<Response> pending;
  std::size_t pending_size = 0;
  std::size_t last_size = 0;  // wire bytes of the response read last
  std::deque<Untagged> unsolicited;
  std::deque<std::size_t> unsolicited_cost;
  std::size_t unsolicited_bytes = 0;
  std::vector<std::string> capabilities;
  std::uint32_t next_tag = 1;
  // The commands sent whose completion has not been read, oldest first. The session shares each
  // with the task that runs it; one only the session still holds was abandoned by its task (its
  // completion may still come and is passed over).
  std::deque<std::shared_ptr<Answer>> in_flight;
  SessionLimits limits;
  Phase phase = Phase::Ready;
  std::optional<std::string> bye;  // the text of a BYE the server sent
  // A SELECT or EXAMINE was sent and not refused since: a mailbox may be selected.
  bool mailbox_open = false;

  void move_to(Phase next) {
    phase = next;
    if (next != Phase::Closed) return;
    if (stream) stream->close();
    // Nothing more is read: what was buffered is let go at once, not when the session goes.
    std::string().swap(buf);
    start = 0;
    pending.reset();
    in_flight.clear();
  }

  // The one rule for what goes wrong while a command reads its answer, by phase: in Ready an
  // unreadable untagged response is passed over (true: the command reads on, the framing having
  // held) and a read cancelled from outside only ends the command (its completion is passed over
  // later); anything that leaves the two sides out of step or past a bound closes the session. While
  // the server waits for a literal or idles, every failure closes it: what we would send next
  // would be read as that literal, or the server is still idling.
  bool pass_over(const Error& e) {
    switch (phase) {
      case Phase::Ready:
        if (e.kind == ErrorKind::Parse && e.fault == ParseFault::Unreadable) return true;
        if (e.kind == ErrorKind::Parse) move_to(Phase::Closed);
        return false;
      case Phase::AwaitingContinuation:
      case Phase::Idling: move_to(Phase::Closed); return false;
      case Phase::Closed: return false;
    }
    return false;
  }

  // A failure that cannot be passed over, judged by the same rule.
  Error breach(Error e) {
    (void)pass_over(e);
    return e;
  }

  Error gone() const { return Error::connection_lost(bye ? *bye : std::string("the connection is no longer usable")); }

  // A command may start only when the server waits for none: a command abandoned while the server
  // waited for its literal or idled leaves the session out of step, and it is closed.
  Result<void> begin() {
    if (phase == Phase::Ready && stream) return {};
    move_to(Phase::Closed);
    return fail(gone());
  }

  std::uint64_t bound_of(Bound b) const {
    switch (b) {
      case Bound::Status: return limits.status;
      case Bound::Page: return limits.page;
      case Bound::Message: return limits.message;
    }
    return limits.status;
  }

  // A new command: its tag, and the answer it will read, in flight until its completion is read.
  // The caller holds it for as long as it waits for that completion.
  std::shared_ptr<Answer> open(std::string_view command, Bound b) {
    auto a = std::make_shared<Answer>();
    a->tag = "a" + std::to_string(next_tag++);
    a->verb = verb_of(command);
    a->bound = bound_of(b);
    forget_abandoned(kMaxAbandoned);
    in_flight.push_back(a);
    return a;
  }

  static bool abandoned(const std::shared_ptr<Answer>& a) { return a.use_count() == 1; }

  // Keeps at most `keep` abandoned commands, the newest.
  void forget_abandoned(std::size_t keep) {
    std::size_t count = std::count_if(in_flight.begin(), in_flight.end(), abandoned);
    for (auto it = in_flight.begin(); count > keep && it != in_flight.end();) {
      if (abandoned(*it)) {
        it = in_flight.erase(it);
        --count;
      } else {
        ++it;
      }
    }
  }

  // Where untagged data read now belongs: the oldest command still waited for, else `reader`'s.
  Answer& receiver(Answer& reader) {
    for (auto& a : in_flight)
      if (!abandoned(a)) return *a;
    return reader;
  }

  void note(const Untagged& u) {
    if (auto* c = std::get_if<Capabilities>(&u)) capabilities = c->atoms;
    if (auto* s = std::get_if<StatusResponse>(&u)) {
      if (s->text.has_code("CAPABILITY")) {
        capabilities.clear();
        for (auto w : words(s->text.code_args)) capabilities.emplace_back(w);
      }
      if (s->status == Status::Bye) bye = s->text.raw;
    }
  }

  void queue(std::vector<Untagged>&& rest) {
    for (auto& u : rest) {
      std::size_t cost = held_bytes(u);
      unsolicited.push_back(std::move(u));
      unsolicited_cost.push_back(cost);
      unsolicited_bytes += cost;
      while (unsolicited.size() > kMaxUnsolicited || unsolicited_bytes > kMaxUnsolicitedBytes) {
        unsolicited_bytes -= unsolicited_cost.front();
        unsolicited.pop_front();
        unsolicited_cost.pop_front();
      }
    }
    // A deque keeps the blocks of what it once held until it is shrunk.
    if (unsolicited.empty()) unsolicited.shrink_to_fit();
  }

  // A completion handed to the command whose tag it carries; that of an abandoned command is
  // passed over, one for a command never sent means the server is out of step.
  Result<void> complete(std::string tag, StatusResponse status) {
    auto it = std::find_if(in_flight.begin(), in_flight.end(), [&](const auto& a) { return a->tag == tag; });
    if (it == in_flight.end())
      return fail(breach(Error::parse("the server completed a command the client never sent", ParseFault::OutOfStep)));
    std::shared_ptr<Answer> a = std::move(*it);
    const bool ahead_waits = std::any_of(in_flight.begin(), it, [](const auto& b) { return !abandoned(b); });
    in_flight.erase(it);
    if (a.use_count() == 1) return {};  // abandoned
    a->overtaken = ahead_waits;
    a->completion = std::move(status);
    return {};
  }

  asio::awaitable<Result<void>> fill() {
    if (start > 0 && start == buf.size()) {
      buf.clear();
      start = 0;
    } else if (start > kReadChunk && start > buf.size() / 2) {
      buf.erase(0, start);
      start = 0;
    }
    // A literal whose size is known is read into room made for it at once, not into a buffer that
    // doubles its way there (and may end near twice its size).
    if (frame.literal_end > 0 && start + frame.literal_end > buf.capacity())
      buf.reserve(start + frame.literal_end + kReadChunk);
    std::size_t old = buf.size();
    buf.resize(old + kReadChunk);
    std::pair<boost::system::error_code, std::size_t> got;
    try {
      got = co_await stream->read_some(std::span<char>(buf.data() + old, kReadChunk));
    } catch (...) {
      buf.resize(old);  // a read abandoned before it began
      throw;
    }
    auto [ec, n] = got;
    buf.resize(old + n);
    if (n > 0) co_return Result<void>{};
    if (ec == asio::error::operation_aborted) co_return fail(Error::io("operation cancelled"));
    move_to(Phase::Closed);
    if (ec == asio::error::eof || !ec) {
      co_return fail(Error::connection_lost(bye ? *bye : std::string("the server closed the connection")));
    }
    co_return fail(Error::io(ec.message()));
  }

  // Gives the memory of a large response back once it has been read.
  void shrink() {
    if (buf.capacity() <= kKeepBuffer || buf.size() - start > kReadChunk) return;
    std::string rest(std::string_view(buf).substr(start));
    buf.swap(rest);
    start = 0;
  }

  // One whole response, within `room` (what the running command may still hold). A failure
  // carries its kind; the caller judges it (pass_over) unless the connection itself failed.
  asio::awaitable<Result<Response>> read_response(std::uint64_t room) {
    if (pending) {
      Response r = std::move(*pending);
      pending.reset();
      last_size = pending_size;
      co_return r;
    }
    if (phase == Phase::Closed || !stream) co_return fail(gone());
    frame.max_literal = limits.literal;
    frame.max_response = room;
    while (true) {
      std::string_view view = std::string_view(buf).substr(start);
      auto f = parse::frame_response(view, frame);
      if (f) {
        const std::string_view whole = view.substr(0, *f);
        auto r = parse::response(whole, 0, room);
        // An untagged response that does not read can be passed over: where it ends is known. Any
        // other line that does not read may be the completion the command waits for. (Decided
        // before shrink(), which may move the buffer `whole` lies in.)
        const ParseFault unreadable = whole.starts_with("* ") ? ParseFault::Unreadable : ParseFault::OutOfStep;
        start += *f;
        last_size = *f;
        shrink();
        if (r && r->pos != *f) {
          // a text line that ended in what looked like a literal announcement
          co_return fail(Error::parse("response text followed by a literal", unreadable));
        }
        if (!r) {
          const auto& e = r.error();
          std::string what = e.need_more ? std::string("incomplete response") : e.message;
          co_return fail(Error::parse(what + " at offset " + std::to_string(e.offset) + " of a server response",
                                      e.too_large ? ParseFault::TooLarge : unreadable));
        }
        if (auto* u = std::get_if<Untagged>(&r->value)) note(*u);
        co_return std::move(r->value);
      }
      if (!f.error().need_more)
        co_return fail(
            Error::parse(f.error().message, f.error().too_large ? ParseFault::TooLarge : ParseFault::OutOfStep));
      auto filled = co_await fill();
      if (!filled) co_return fail(filled.error());
    }
  }

  // read_response for a reader that may be abandoned (raced against a timer): a response it reads
  // is kept for the next read rather than lost with the abandoned reader.
  asio::awaitable<Result<void>> read_to_pending(std::uint64_t room) {
    auto r = co_await read_response(room);
    if (!r) co_return fail(r.error());
    pending = std::move(*r);
    pending_size = last_size;
    co_return Result<void>{};
  }

  asio::awaitable<Result<void>> write(std::string_view data) {
    if (phase == Phase::Closed || !stream) co_return fail(gone());
    auto ec = co_await stream->write_all(data);
    if (ec) {
      move_to(Phase::Closed);
      co_return fail(Error::io(ec.message()));
    }
    co_return Result<void>{};
  }

  static std::uint64_t room_of(const Answer& a) { return a.bound > a.held ? a.bound - a.held : 0; }

  // The one reader: reads one response on behalf of the command of `reader` and hands it to the
  // command it belongs to. Untagged data goes to the oldest command still waited for, within its
  // bound; a response the rule passes over is logged once per command, and its bytes count against
  // the bound as if kept (a server cannot keep a command reading for ever with them). A completion
  // goes to the command whose tag it carries; a continuation request is handed back to `reader`,
  // the only command that can be waiting for one.
  asio::awaitable<Result<Reply>> step(Answer& reader) {
    Reply out;
    Answer& to = receiver(reader);
    auto r = co_await read_response(room_of(to));
    if (!r) {
      if (!pass_over(r.error())) co_return fail(r.error());
      if (!std::exchange(to.passed_over, true)) log_passed_over(to.verb, r.error());
      to.held += last_size;
    } else if (auto* u = std::get_if<Untagged>(&*r)) {
      to.held += held_bytes(*u);
      to.data.push_back(std::move(*u));
    } else if (auto* cont = std::get_if<Continuation>(&*r)) {
      out.kind = Reply::Kind::Continuation;
      out.text = std::move(cont->text);
    } else {
      auto& tagged = std::get<Tagged>(*r);
      if (auto k = complete(std::move(tagged.tag), std::move(tagged.status)); !k) co_return fail(k.error());
    }
    if (to.held > to.bound)
      co_return fail(breach(
          Error::parse("the server sent more data for one command than the client accepts", ParseFault::TooLarge)));
    if (reader.completion) {
      out.kind = Reply::Kind::Completion;
      out.status = std::move(*reader.completion);
      reader.completion.reset();
    }
    co_return out;
  }

  // Reads for the command of `a` up to its completion (which may have been read already, while
  // another command read) or the server's continuation request.
  asio::awaitable<Result<Reply>> reply(Answer& a) {
    while (true) {
      if (a.completion) {
        Reply done;
        done.kind = Reply::Kind::Completion;
        done.status = std::move(*a.completion);
        a.completion.reset();
        co_return done;
      }
      auto r = co_await step(a);
      if (!r) co_return fail(r.error());
      if (r->kind != Reply::Kind::Data) co_return std::move(*r);
    }
  }

  // A completion judged: NO and BAD fail the command, and what it gathered then goes to the
  // unsolicited queue.
  // A command overtaken by its own completion fails too: what it gathered may be another's.
  Result<Completion> judge(Answer& a, StatusResponse status) {
    Completion c{std::move(status), std::move(a.data)};
    if (c.status.status == Status::Ok && !a.overtaken) return c;
    queue(std::move(c.data));
    if (c.status.status == Status::Ok)
      return fail(
          Error::parse("the server completed a command before the one sent ahead of it", ParseFault::OutOfStep));
    return fail(refused(c.status));
  }

  // A failure of the command of `a` alone (refused, or overtaken), after which the session reads on.
  bool own_failure(const Answer& a, const Error& e) const {
    if (phase != Phase::Ready || !stream) return false;
    return e.kind == ErrorKind::No || e.kind == ErrorKind::Bad || (e.kind == ErrorKind::Parse && a.overtaken);
  }

  // Reads until the completion of the command of `a`. No class-type parameter is taken by value
  // here: g++ 12 destroys such coroutine parameter copies twice in this shape of loop.
  asio::awaitable<Result<Completion>> finish(Answer& a) {
    auto r = co_await reply(a);
    if (!r) co_return fail(r.error());
    if (r->kind == Reply::Kind::Continuation) {
      // nothing of ours waits for one: the two sides are out of step
      co_return fail(breach(Error::parse("unexpected continuation request", ParseFault::OutOfStep)));
    }
    co_return judge(a, std::move(r->status));
  }

  asio::awaitable<Result<Completion>> exec(std::string_view args, Bound bound) {
    auto pieces = split_literals(args);
    if (!pieces) co_return fail(pieces.error());
    if (auto k = begin(); !k) co_return fail(k.error());
    auto a = open(args, bound);
    if (pieces->literals.empty()) {
      std::string line = a->tag + " " + std::string(args) + "\r\n";
      auto w = co_await write(line);
      if (!w) co_return fail(w.error());
      co_return co_await finish(*a);
    }
    co_return co_await exec_with_literals(*a, *pieces);
  }

  // A command with literals: each one is announced and sent after the server's go-ahead, or at
  // once as a non-synchronizing literal ("{n+}") when the server has LITERAL+.
  asio::awaitable<Result<Completion>> exec_with_literals(Answer& a, const CommandPieces& pieces) {
    bool literal_plus = std::any_of(capabilities.begin(), capabilities.end(),
                                    [](const std::string& c) { return parse::iequals(c, "LITERAL+"); });
    for (std::size_t i = 0; i < pieces.text.size(); ++i) {
      std::string chunk;
      if (i == 0) chunk = a.tag + " ";
      std::string_view text = pieces.text[i];
      bool last = i + 1 == pieces.text.size();
      if (!last && literal_plus) {
        chunk += text.substr(0, text.size() - 1);
        chunk += "+}";
      } else {
        chunk += text;
      }
      chunk += "\r\n";
      if (!last && literal_plus) chunk += pieces.literals[i];
      auto w = co_await write(chunk);
      if (!w) co_return fail(w.error());
      if (last || literal_plus) continue;
      auto go = co_await await_continuation(a);
      if (!go) co_return fail(go.error());
      if (*go) {
        // the server answered the announcement with a completion: the command is refused
        queue(std::move(a.data));
        co_return fail(refused(**go));
      }
      auto body = co_await write(pieces.literals[i]);
      if (!body) co_return fail(body.error());
      move_to(Phase::Ready);
    }
    co_return co_await finish(a);
  }

  // Reads up to the server's go-ahead ("+") for what the command of `a` sends next: none then
  // (the session stays AwaitingContinuation until the caller has sent what was awaited, and its
  // text goes to `text`), or the completion the server answered with instead. From the
  // announcement on the server may be waiting on us, so any failure meanwhile closes the session.
  asio::awaitable<Result<std::optional<StatusResponse>>> await_continuation(Answer& a, std::string* text = nullptr) {
    move_to(Phase::AwaitingContinuation);
    auto r = co_await reply(a);
    if (!r) co_return fail(r.error());
    if (r->kind == Reply::Kind::Continuation) {
      if (text) *text = std::move(r->text);
      co_return std::nullopt;
    }
    move_to(Phase::Ready);
    co_return std::optional<StatusResponse>(std::move(r->status));
  }
};

Session::Session(std::unique_ptr<ByteStream> stream) : s_(std::make_unique<State>()) { s_->stream = std::move(stream); }
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

bool Session::usable() const { return s_ && s_->stream && s_->phase == State::Phase::Ready; }

bool Session::may_have_mailbox_selected() const { return s_ && s_->mailbox_open; }

void Session::close() {
  if (s_) s_->move_to(State::Phase::Closed);
}

const std::vector<std::string>& Session::capabilities() const { return s_->capabilities; }

bool Session::has_capability(std::string_view name) const {
  return std::any_of(s_->capabilities.begin(), s_->capabilities.end(),
                     [&](const std::string& c) { return parse::iequals(c, name); });
}

std::vector<Untagged> Session::take_unsolicited() {
  std::vector<Untagged> out(std::make_move_iterator(s_->unsolicited.begin()),
                            std::make_move_iterator(s_->unsolicited.end()));
  s_->unsolicited.clear();
  s_->unsolicited.shrink_to_fit();
  s_->unsolicited_cost.clear();
  s_->unsolicited_cost.shrink_to_fit();
  s_->unsolicited_bytes = 0;
  return out;
}

void Session::set_limits(const SessionLimits& limits) { s_->limits = limits; }

// A greeting that cannot be read, or is no greeting, ends the session: nothing after it could be
// trusted to be in step.
Task<StatusResponse> Session::read_greeting() {
  auto r = co_await s_->read_response(s_->limits.status);
  if (!r) {
    s_->move_to(State::Phase::Closed);
    if (r.error().kind == ErrorKind::ConnectionLost && !s_->bye)
      co_return fail(Error::connection_lost("the server closed the connection before its greeting"));
    co_return fail(r.error());
  }
  if (auto* u = std::get_if<Untagged>(&*r)) {
    if (auto* s = std::get_if<StatusResponse>(u)) co_return *s;
  }
  s_->move_to(State::Phase::Closed);
  co_return fail(Error::parse("the server's first response is not a greeting", ParseFault::OutOfStep));
}

Task<std::vector<std::string>> Session::capability() {
  auto c = co_await s_->exec("CAPABILITY", Bound::Status);
  if (!c) co_return fail(c.error());
  std::vector<Untagged> rest;
  for (auto& u : c->data)
    if (!std::holds_alternative<Capabilities>(u)) rest.push_back(std::move(u));
  s_->queue(std::move(rest));
  co_return s_->capabilities;
}

Task<void> Session::login(std::string_view user, std::string_view password) {
  auto u = quote(user);
  if (!u) co_return fail(u.error());
  auto p = quote(password);
  if (!p) co_return fail(p.error());
  const std::string command = "LOGIN " + *u + " " + *p;
  auto c = co_await s_->exec(command, Bound::Status);
  if (!c) co_return fail(c.error());
  s_->queue(std::move(c->data));
  if (c->status.text.has_code("CAPABILITY")) {
    s_->capabilities.clear();
    for (auto w : words(c->status.text.code_args)) s_->capabilities.emplace_back(w);
  }
  co_return Result<void>{};
}

Task<void> Session::authenticate(std::string_view mechanism, SaslResponder respond) {
  if (mechanism.empty() || mechanism.find_first_of(" \r\n\"(){") != std::string_view::npos)
    co_return fail(Error::validation("not a SASL mechanism name"));
  if (auto k = s_->begin(); !k) co_return fail(k.error());
  const std::string command = "AUTHENTICATE " + std::string(mechanism);
  auto answer = s_->open(command, Bound::Status);
  State::Answer& a = *answer;
  const std::string line = a.tag + " " + command + "\r\n";
  auto w = co_await s_->write(line);
  if (!w) co_return fail(w.error());
  std::optional<Error> abort_error;
  // Every round is a wait for the server's challenge, which it then waits for us to answer.
  while (true) {
    std::string challenge_text;
    auto r = co_await s_->await_continuation(a, &challenge_text);
    if (!r) co_return fail(r.error());
    if (!*r) {
      std::string answer;
      if (abort_error) {
        answer = "*";  // the server asks again after our cancel: cancel again
      } else if (auto challenge = base64_decode(challenge_text); !challenge) {
        abort_error = Error::parse("the server's SASL challenge is not base64");
        answer = "*";
      } else if (auto reply = respond(*challenge); !reply) {
        abort_error = reply.error();
        answer = "*";
      } else {
        answer = base64_encode(*reply);
      }
      answer += "\r\n";
      auto sent = co_await s_->write(answer);
      if (!sent) co_return fail(sent.error());
      continue;
    }
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): none is a continuation, handled above
    const StatusResponse& status = **r;
    s_->queue(std::move(a.data));
    if (abort_error) co_return fail(*abort_error);
    if (status.status == Status::Ok) {
      if (status.text.has_code("CAPABILITY")) {
        s_->capabilities.clear();
        for (auto w2 : words(status.text.code_args)) s_->capabilities.emplace_back(w2);
      }
      co_return Result<void>{};
    }
    co_return fail(refused(status));
  }
}

Task<std::unique_ptr<ByteStream>> Session::starttls() {
  auto c = co_await s_->exec("STARTTLS", Bound::Status);
  if (!c) co_return fail(c.error());
  // Whatever followed the OK came in the clear and must not be read as if it were protected.
  s_->buf.clear();
  s_->start = 0;
  s_->frame = {};
  s_->pending.reset();
  s_->capabilities.clear();
  std::unique_ptr<ByteStream> plain = std::move(s_->stream);
  s_->move_to(State::Phase::Closed);
  co_return plain;
}

namespace {

Mailbox read_mailbox(Completion& c, std::vector<Untagged>& rest) {
  Mailbox m;
  for (auto& u : c.data) {
    if (auto* e = std::get_if<Exists>(&u))
      m.exists = e->count;
    else if (auto* r = std::get_if<Recent>(&u))
      m.recent = r->count;
    else if (auto* f = std::get_if<Flags>(&u))
      m.flags = f->flags;
    else if (auto* s = std::get_if<StatusResponse>(&u); s && s->status == Status::Ok && s->text.code) {
      const auto& code = *s->text.code;
      if (code == "UIDVALIDITY")
        m.uid_validity = s->text.code_number();
      else if (code == "UIDNEXT")
        m.uid_next = s->text.code_number();
      else if (code == "UNSEEN")
        m.unseen = s->text.code_number();
      else if (code == "HIGHESTMODSEQ") {
        std::uint64_t v = 0;
        auto a = std::string_view(s->text.code_args);
        if (std::from_chars(a.data(), a.data() + a.size(), v).ec == std::errc()) m.highest_modseq = v;
      } else if (code == "PERMANENTFLAGS") {
        auto fl = parse::flag_list(s->text.code_args + "\r\n", 0);
        if (fl) m.permanent_flags = std::move(fl->value);
      }
    } else {
      rest.push_back(std::move(u));
    }
  }
  m.read_only = c.status.text.has_code("READ-ONLY");
  return m;
}

}  // namespace

Task<Mailbox> Session::open_mailbox(std::string_view verb, std::string_view mailbox) {
  auto q = quote(mailbox);
  if (!q) co_return fail(q.error());
  std::string line = std::string(verb) + " " + *q;
  s_->mailbox_open = true;
  auto c = co_await s_->exec(line, Bound::Status);
  // A refused SELECT leaves no mailbox selected, not even the one before.
  if (!c && c.error().kind == ErrorKind::No) s_->mailbox_open = false;
  if (!c) co_return fail(c.error());
  std::vector<Untagged> rest;
  Mailbox m = read_mailbox(*c, rest);
  s_->queue(std::move(rest));
  co_return m;
}

Task<Mailbox> Session::select(std::string_view mailbox) { co_return co_await open_mailbox("SELECT", mailbox); }

Task<Mailbox> Session::examine(std::string_view mailbox) { co_return co_await open_mailbox("EXAMINE", mailbox); }

Task<void> Session::noop() {
  auto c = co_await s_->exec("NOOP", Bound::Status);
  if (!c) co_return fail(c.error());
  s_->queue(std::move(c->data));
  co_return Result<void>{};
}

Task<void> Session::logout() {
  auto c = co_await s_->exec("LOGOUT", Bound::Status);
  if (!c) co_return fail(c.error());
  s_->move_to(State::Phase::Closed);
  co_return Result<void>{};
}

namespace {

// A LIST pattern goes bare when it is made of atom characters and wildcards; otherwise quoted.
Result<std::string> list_pattern(std::string_view p) {
  bool bare = !p.empty();
  for (char c : p) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '(' || c == ')' || c == '{' || c == '"' || c == '\\' || c == ']') bare = false;
  }
  if (bare) return std::string(p);
  return quote(p);
}

template <typename T>
std::vector<T> pick(std::vector<Untagged>& data, std::vector<Untagged>& rest) {
  std::vector<T> out;
  for (auto& u : data) {
    if (auto* t = std::get_if<T>(&u))
      out.push_back(std::move(*t));
    else
      rest.push_back(std::move(u));
  }
  return out;
}

}  // namespace

Task<std::vector<ListEntry>> Session::list(std::string_view reference, std::string_view pattern) {
  auto r = quote(reference);
  if (!r) co_return fail(r.error());
  auto p = list_pattern(pattern);
  if (!p) co_return fail(p.error());
  const std::string command = "LIST " + *r + " " + *p;
  auto c = co_await s_->exec(command, Bound::Page);
  if (!c) co_return fail(c.error());
  std::vector<Untagged> rest;
  auto out = pick<ListEntry>(c->data, rest);
  s_->queue(std::move(rest));
  co_return out;
}

Task<MailboxStatus> Session::status(std::string_view mailbox, std::string_view items) {
  auto q = quote(mailbox);
  if (!q) co_return fail(q.error());
  const std::string command = "STATUS " + *q + " " + std::string(items);
  auto c = co_await s_->exec(command, Bound::Status);
  if (!c) co_return fail(c.error());
  std::vector<Untagged> rest;
  auto all = pick<MailboxStatus>(c->data, rest);
  s_->queue(std::move(rest));
  if (all.empty()) co_return MailboxStatus{std::string(mailbox), {}};
  co_return std::move(all.front());
}

Task<void> Session::create(std::string_view mailbox) {
  auto q = quote(mailbox);
  if (!q) co_return fail(q.error());
  const std::string command = "CREATE " + *q;
  auto c = co_await s_->exec(command, Bound::Status);
  if (!c) co_return fail(c.error());
  s_->queue(std::move(c->data));
  co_return Result<void>{};
}

Task<void> Session::subscribe(std::string_view mailbox) {
  auto q = quote(mailbox);
  if (!q) co_return fail(q.error());
  const std::string command = "SUBSCRIBE " + *q;
  auto c = co_await s_->exec(command, Bound::Status);
  if (!c) co_return fail(c.error());
  s_->queue(std::move(c->data));
  co_return Result<void>{};
}

Task<Completion> Session::command(std::string_view text) {
  const std::string_view verb = text.substr(0, text.find(' '));
  if (parse::iequals(verb, "SELECT") || parse::iequals(verb, "EXAMINE")) s_->mailbox_open = true;
  return s_->exec(text, Bound::Page);
}

namespace {

asio::awaitable<Result<std::vector<std::uint32_t>>> run_search(Session::State& s, const std::string& prefix,
                                                               std::string_view criteria) {
  if (criteria.empty()) co_return fail(Error::validation("empty search criteria"));
  const std::string command = prefix + std::string(criteria);
  auto c = co_await s.exec(command, Bound::Page);
  if (!c) co_return fail(c.error());
  std::vector<Untagged> rest;
  std::vector<std::uint32_t> out;
  for (auto& hits : pick<Search>(c->data, rest)) out.insert(out.end(), hits.numbers.begin(), hits.numbers.end());
  s.queue(std::move(rest));
  co_return out;
}

asio::awaitable<Result<std::vector<MessageData>>> run_fetch(Session::State& s, const std::string& command,
                                                            Bound bound) {
  auto c = co_await s.exec(command, bound);
  if (!c) co_return fail(c.error());
  std::vector<Untagged> rest;
  auto out = pick<MessageData>(c->data, rest);
  s.queue(std::move(rest));
  co_return out;
}

Result<void> check_set(const SequenceSet& set) {
  if (set.empty()) return fail(Error::validation("empty message set"));
  return {};
}

}  // namespace

// The helpers take their strings by reference: each caller keeps them in a local of its own
// coroutine frame (g++ 12 mishandles class-type coroutine parameters and temporaries in some
// co_await expressions).
Task<std::vector<std::uint32_t>> Session::search(std::string_view criteria) {
  const std::string prefix = "SEARCH ";
  co_return co_await run_search(*s_, prefix, criteria);
}
Task<std::vector<std::uint32_t>> Session::uid_search(std::string_view criteria) {
  const std::string prefix = "UID SEARCH ";
  co_return co_await run_search(*s_, prefix, criteria);
}

Task<std::vector<MessageData>> Session::fetch(const SequenceSet& set, std::string_view items, Bound bound) {
  if (auto k = check_set(set); !k) co_return fail(k.error());
  const std::string command = "FETCH " + set.str() + " " + std::string(items);
  co_return co_await run_fetch(*s_, command, bound);
}
Task<std::vector<MessageData>> Session::uid_fetch(const SequenceSet& set, std::string_view items, Bound bound) {
  if (auto k = check_set(set); !k) co_return fail(k.error());
  const std::string command = "UID FETCH " + set.str() + " " + std::string(items);
  co_return co_await run_fetch(*s_, command, bound);
}
Task<SelectedFetch> Session::select_and_uid_fetch(std::string_view mailbox, const SequenceSet& set,
                                                  std::string_view items) {
  if (auto k = check_set(set); !k) co_return fail(k.error());
  auto q = quote(mailbox);
  if (!q) co_return fail(q.error());
  const std::string select = "SELECT " + *q;
  const std::string fetch = "UID FETCH " + set.str() + " " + std::string(items);
  if (has_line_break(fetch)) co_return fail(Error::validation("a command cannot hold a line break or NUL"));
  if (auto k = s_->begin(); !k) co_return fail(k.error());
  s_->mailbox_open = true;
  // Two ordinary commands in one write, each then reading to its own completion.
  auto select_answer = s_->open(select, Bound::Status);
  auto fetch_answer = s_->open(fetch, Bound::Page);
  const std::string lines = select_answer->tag + " " + select + "\r\n" + fetch_answer->tag + " " + fetch + "\r\n";
  auto w = co_await s_->write(lines);
  if (!w) co_return fail(w.error());
  auto selected = co_await s_->finish(*select_answer);
  if (!selected && !s_->own_failure(*select_answer, selected.error())) co_return fail(selected.error());
  auto fetched = co_await s_->finish(*fetch_answer);
  if (!fetched && !s_->own_failure(*fetch_answer, fetched.error())) co_return fail(fetched.error());
  std::vector<Untagged> rest;
  std::vector<MessageData> messages;
  if (fetched) messages = pick<MessageData>(fetched->data, rest);
  if (!selected) {
    // The FETCH ran on no mailbox, or on the one selected before: its messages mean nothing.
    s_->queue(std::move(rest));
    co_return fail(selected.error());
  }
  std::vector<Untagged> select_rest;
  SelectedFetch out;
  out.mailbox = read_mailbox(*selected, select_rest);
  s_->queue(std::move(select_rest));
  s_->queue(std::move(rest));
  if (fetched)
    out.fetched = std::move(messages);
  else
    out.fetched = fail(fetched.error());
  co_return out;
}

Task<std::vector<MessageData>> Session::store(const SequenceSet& set, std::string_view operation) {
  if (auto k = check_set(set); !k) co_return fail(k.error());
  const std::string command = "STORE " + set.str() + " " + std::string(operation);
  co_return co_await run_fetch(*s_, command, Bound::Page);
}
Task<std::vector<MessageData>> Session::uid_store(const SequenceSet& set, std::string_view operation) {
  if (auto k = check_set(set); !k) co_return fail(k.error());
  const std::string command = "UID STORE " + set.str() + " " + std::string(operation);
  co_return co_await run_fetch(*s_, command, Bound::Page);
}

namespace {

asio::awaitable<Result<std::optional<CopyUid>>> run_copy(Session::State& s, const std::string& verb,
                                                         const SequenceSet& set, std::string_view mailbox) {
  if (auto k = check_set(set); !k) co_return fail(k.error());
  auto q = quote(mailbox);
  if (!q) co_return fail(q.error());
  const std::string command = verb + " " + set.str() + " " + *q;
  auto c = co_await s.exec(command, Bound::Page);
  if (!c) co_return fail(c.error());
  std::optional<CopyUid> copied = parse_copy_uid(c->status.text);
  std::vector<Untagged> rest;
  for (auto& u : c->data) {
    auto* st = std::get_if<StatusResponse>(&u);
    if (st && !copied) {
      copied = parse_copy_uid(st->text);
      if (copied) continue;  // MOVE reports it untagged
    }
    if (!std::holds_alternative<Expunge>(u)) rest.push_back(std::move(u));
  }
  s.queue(std::move(rest));
  co_return copied;
}

asio::awaitable<Result<std::vector<std::uint32_t>>> run_expunge(Session::State& s, const std::string& command) {
  auto c = co_await s.exec(command, Bound::Page);
  if (!c) co_return fail(c.error());
  std::vector<Untagged> rest;
  std::vector<std::uint32_t> out;
  for (auto& e : pick<Expunge>(c->data, rest)) out.push_back(e.seq);
  s.queue(std::move(rest));
  co_return out;
}

}  // namespace

Task<std::optional<CopyUid>> Session::uid_copy(const SequenceSet& set, std::string_view mailbox) {
  const std::string verb = "UID COPY";
  co_return co_await run_copy(*s_, verb, set, mailbox);
}
Task<std::optional<CopyUid>> Session::uid_move(const SequenceSet& set, std::string_view mailbox) {
  const std::string verb = "UID MOVE";
  co_return co_await run_copy(*s_, verb, set, mailbox);
}
Task<std::vector<std::uint32_t>> Session::expunge() {
  const std::string command = "EXPUNGE";
  co_return co_await run_expunge(*s_, command);
}
Task<std::vector<std::uint32_t>> Session::uid_expunge(const SequenceSet& set) {
  if (auto k = check_set(set); !k) co_return fail(k.error());
  const std::string command = "UID EXPUNGE " + set.str();
  co_return co_await run_expunge(*s_, command);
}

Task<std::optional<AppendUid>> Session::append(std::string_view mailbox, const std::vector<std::string>& flags,
                                               std::optional<std::string_view> date, std::string_view message) {
  auto q = quote(mailbox);
  if (!q) co_return fail(q.error());
  std::string line = "APPEND " + *q;
  if (!flags.empty()) {
    line += " (";
    for (std::size_t i = 0; i < flags.size(); ++i) {
      const auto& f = flags[i];
      std::string_view name = f;
      if (!name.empty() && name.front() == '\\') name.remove_prefix(1);
      bool ok = !name.empty();
      for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == '(' || c == ')' || c == '{' || c == '"' || c == '\\' || c == ']' ||
            c == '%' || c == '*')
          ok = false;
      }
      if (!ok) co_return fail(Error::validation("not a flag: \"" + f + "\""));
      if (i > 0) line += ' ';
      line += f;
    }
    line += ')';
  }
  if (date) {
    auto d = quote(*date);
    if (!d) co_return fail(d.error());
    line += " " + *d;
  }
  bool literal_plus = has_capability("LITERAL+");
  line += " {" + std::to_string(message.size()) + (literal_plus ? "+}" : "}");
  if (has_line_break(line)) co_return fail(Error::validation("a command cannot hold a line break or NUL"));
  if (auto k = s_->begin(); !k) co_return fail(k.error());
  auto answer = s_->open(line, Bound::Status);
  State::Answer& a = *answer;
  const std::string command = a.tag + " " + line + "\r\n";
  auto w = co_await s_->write(command);
  if (!w) co_return fail(w.error());
  if (!literal_plus) {
    auto r = co_await s_->await_continuation(a);
    if (!r) co_return fail(r.error());
    if (*r) {
      s_->queue(std::move(a.data));
      // the server answered the announcement with a completion: the literal is refused
      // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked by the if above
      co_return fail(Error::append((*r)->text.raw));
    }
  }
  auto body = co_await s_->write(message);
  if (!body) co_return fail(body.error());
  auto end = co_await s_->write("\r\n");
  if (!end) co_return fail(end.error());
  s_->move_to(State::Phase::Ready);
  auto c = co_await s_->finish(a);
  if (!c) co_return fail(c.error());
  s_->queue(std::move(c->data));
  co_return parse_append_uid(c->status.text);
}

namespace {

bool is_news(const Untagged& u) {
  return !std::holds_alternative<StatusResponse>(u) && !std::holds_alternative<Capabilities>(u);
}

}  // namespace

Task<IdleResult> Session::idle(Duration wait) {
  if (auto k = s_->begin(); !k) co_return fail(k.error());
  auto answer = s_->open("IDLE", Bound::Status);
  State::Answer& a = *answer;
  const std::string line = a.tag + " IDLE\r\n";
  auto w = co_await s_->write(line);
  if (!w) co_return fail(w.error());
  IdleResult result;
  auto take_news = [&] {
    for (auto& u : a.data)
      if (is_news(u)) result.updates.push_back(std::move(u));
    a.data.clear();
  };
  // until the server accepts IDLE
  auto accepted = co_await s_->await_continuation(a);
  if (!accepted) co_return fail(accepted.error());
  take_news();
  if (*accepted) {
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked by the if above
    if ((*accepted)->status == Status::Ok) co_return result;  // ended at once; nothing to wait for
    co_return fail(refused(**accepted));
  }
  s_->move_to(State::Phase::Idling);
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, wait);
  while (result.updates.empty()) {
    // The reader is abandoned when the wait runs out; a response it read in that same moment is
    // kept in the session and comes out of the next read (with DONE's completion below).
    const std::uint64_t room = State::room_of(a);
    auto won = co_await (s_->read_to_pending(room) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (won.index() == 1) {
      result.timed_out = true;
      break;
    }
    if (auto& got = std::get<0>(won); !got) co_return fail(s_->breach(got.error()));
    // A BYE is no news (the end of the stream follows), nor is a stray continuation request.
    auto r = co_await s_->step(a);
    if (!r) co_return fail(r.error());
    take_news();
    if (r->kind != Reply::Kind::Completion) continue;
    // the server ended IDLE on its own
    s_->move_to(State::Phase::Ready);
    if (r->status.status == Status::Ok) co_return result;
    co_return fail(refused(r->status));
  }
  auto done = co_await s_->write("DONE\r\n");
  if (!done) co_return fail(done.error());
  // Until its completion the server may still be idling: the session stays Idling, so a failure
  // meanwhile closes it.
  auto r = co_await s_->reply(a);
  if (!r) co_return fail(r.error());
  if (r->kind == Reply::Kind::Continuation)
    co_return fail(s_->breach(Error::parse("unexpected continuation request", ParseFault::OutOfStep)));
  s_->move_to(State::Phase::Ready);
  take_news();
  if (r->status.status != Status::Ok) co_return fail(refused(r->status));
  co_return result;
}

}  // namespace platform::imap
