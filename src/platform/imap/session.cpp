#include "platform/imap/session.hpp"

#include <algorithm>
#include <array>
#include <charconv>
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
      : timer_(std::move(ex)), limit_(limit), inner_(inner), broken_(std::move(broken)) {}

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
  static constexpr std::size_t kWritePiece = 64 * 1024;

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
    if (watchdog_) watchdog_->shut_down();
    else inner_->shut_down();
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
constexpr std::size_t kReadChunk = 64 * 1024;
// A read buffer larger than this is given back once the large response in it has been read, so a
// pooled session does not keep its peak size.
constexpr std::size_t kKeepBuffer = 4 * kReadChunk;
constexpr std::size_t kMaxUnsolicited = 10000;
constexpr std::size_t kMaxUnsolicitedBytes = 64 * 1024 * 1024;
// Tags of abandoned commands whose completion may still come.
constexpr std::size_t kMaxOutstanding = 32;

// About what one untagged response costs in memory, for the limits on what is kept.
std::size_t approx_cost(const Untagged& u) {
  std::size_t n = sizeof(Untagged);
  if (auto* m = std::get_if<MessageData>(&u)) {
    for (const auto& s : m->sections) n += sizeof(BodySection) + (s.data ? s.data->size() : 0);
    if (m->flags) n += m->flags->size() * sizeof(std::string);
    if (m->envelope) n += sizeof(Envelope);
    if (m->body_structure) n += sizeof(BodyPart);
  } else if (auto* o = std::get_if<OtherData>(&u)) {
    n += o->raw.size();
  } else if (auto* st = std::get_if<StatusResponse>(&u)) {
    n += 2 * st->text.raw.size();
  } else if (auto* se = std::get_if<Search>(&u)) {
    n += se->numbers.size() * sizeof(std::uint32_t);
  }
  return n;
}

// Where reading for one command stopped.
struct Reply {
  enum class Kind { Data, Continuation, Completion } kind = Kind::Data;
  std::string text;       // a continuation request's text
  StatusResponse status;  // the command's completion
};

// The error of a completion other than OK, in the server's words.
Error refused(const StatusResponse& status) {
  if (status.status == Status::No) return Error::no(status.text.raw);
  return Error::bad(status.text.raw);
}
}  // namespace

struct Session::State {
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
  // Tags sent whose completion has not been read: the running command's, and those of commands
  // abandoned mid-way (their completions may still come and are passed over).
  std::deque<std::string> outstanding;
  SessionLimits limits;
  bool dead = false;
  std::optional<std::string> bye;  // the text of a BYE the server sent

  Error gone() const {
    return Error::connection_lost(bye ? *bye : std::string("the connection is no longer usable"));
  }

  // The server broke the protocol in a way that leaves the two sides out of step: the session is
  // closed (usable() turns false) and the command fails with `text`.
  Error protocol_failure(std::string text) {
    dead = true;
    if (stream) stream->close();
    return Error::parse(std::move(text));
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
      std::size_t cost = approx_cost(u);
      unsolicited.push_back(std::move(u));
      unsolicited_cost.push_back(cost);
      unsolicited_bytes += cost;
      while (unsolicited.size() > kMaxUnsolicited || unsolicited_bytes > kMaxUnsolicitedBytes) {
        unsolicited_bytes -= unsolicited_cost.front();
        unsolicited.pop_front();
        unsolicited_cost.pop_front();
      }
    }
  }

  // Adds the response read last to what the running command gathered; past the bound the
  // command fails.
  Result<void> count(std::uint64_t& gathered) {
    gathered += last_size + sizeof(Untagged);
    if (gathered > limits.gathered)
      return fail(protocol_failure("the server sent more data for one command than the client accepts"));
    return {};
  }

  std::string tag() {
    std::string t = "a" + std::to_string(next_tag++);
    outstanding.push_back(t);
    if (outstanding.size() > kMaxOutstanding) outstanding.pop_front();
    return t;
  }
  void completed(const std::string& t) {
    auto it = std::find(outstanding.begin(), outstanding.end(), t);
    if (it != outstanding.end()) outstanding.erase(it);
  }
  // A completion with another tag than the awaited one: that of an abandoned command is passed
  // over; one for a command never sent means the server is out of step.
  Result<void> other_completion(const std::string& t) {
    auto it = std::find(outstanding.begin(), outstanding.end(), t);
    if (it != outstanding.end()) {
      outstanding.erase(it);
      return {};
    }
    return fail(protocol_failure("the server completed a command the client never sent"));
  }

  asio::awaitable<Result<void>> fill() {
    if (start > 0 && start == buf.size()) {
      buf.clear();
      start = 0;
    } else if (start > kReadChunk && start > buf.size() / 2) {
      buf.erase(0, start);
      start = 0;
    }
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
    dead = true;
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

  // One whole response. A response that frames but does not parse is a Parse error that leaves
  // the session in step (dead stays false); anything else that fails leaves it dead.
  asio::awaitable<Result<Response>> read_response() {
    if (pending) {
      Response r = std::move(*pending);
      pending.reset();
      last_size = pending_size;
      co_return r;
    }
    if (dead) co_return fail(gone());
    frame.max_literal = limits.literal;
    frame.max_response = limits.gathered;
    while (true) {
      std::string_view view = std::string_view(buf).substr(start);
      auto f = parse::frame_response(view, frame);
      if (f) {
        auto r = parse::response(view.substr(0, *f));
        start += *f;
        last_size = *f;
        shrink();
        if (r && r->pos != *f) {
          // a text line that ended in what looked like a literal announcement: not IMAP
          co_return fail(Error::parse("response text followed by a literal"));
        }
        if (!r) {
          std::string what = r.error().need_more ? std::string("incomplete response") : r.error().message;
          co_return fail(Error::parse(what + " at offset " + std::to_string(r.error().offset) + " of a server response"));
        }
        if (auto* u = std::get_if<Untagged>(&r->value)) note(*u);
        co_return std::move(r->value);
      }
      if (!f.error().need_more) co_return fail(protocol_failure(f.error().message));
      auto filled = co_await fill();
      if (!filled) co_return fail(filled.error());
    }
  }

  // read_response for a reader that may be abandoned (raced against a timer): a response it reads
  // is kept for the next read rather than lost with the abandoned reader.
  asio::awaitable<Result<void>> read_to_pending() {
    auto r = co_await read_response();
    if (!r) co_return fail(r.error());
    pending = std::move(*r);
    pending_size = last_size;
    co_return Result<void>{};
  }

  asio::awaitable<Result<void>> write(std::string_view data) {
    if (dead || !stream) co_return fail(gone());
    auto ec = co_await stream->write_all(data);
    if (ec) {
      dead = true;
      co_return fail(Error::io(ec.message()));
    }
    co_return Result<void>{};
  }

  // Reads one response for the command `t`. Untagged data goes to `data` and counts against the
  // command's bound; the completion of a command abandoned earlier is passed over (both are
  // Kind::Data). With `parse_error`, a response that does not parse is kept there and skipped, so
  // the command still reads up to its completion and the session stays in step.
  asio::awaitable<Result<Reply>> step(const std::string& t, std::vector<Untagged>& data, std::uint64_t& cost,
                                      std::optional<Error>* parse_error = nullptr) {
    Reply out;
    auto r = co_await read_response();
    if (!r) {
      if (parse_error && r.error().kind == ErrorKind::Parse && !dead) {
        if (!*parse_error) *parse_error = r.error();
        if (auto k = count(cost); !k) co_return fail(k.error());
        co_return out;
      }
      co_return fail(r.error());
    }
    if (auto* u = std::get_if<Untagged>(&*r)) {
      if (auto k = count(cost); !k) co_return fail(k.error());
      data.push_back(std::move(*u));
      co_return out;
    }
    if (auto* cont = std::get_if<Continuation>(&*r)) {
      out.kind = Reply::Kind::Continuation;
      out.text = std::move(cont->text);
      co_return out;
    }
    auto& tagged = std::get<Tagged>(*r);
    if (tagged.tag != t) {
      if (auto k = other_completion(tagged.tag); !k) co_return fail(k.error());
      co_return out;
    }
    completed(t);
    out.kind = Reply::Kind::Completion;
    out.status = std::move(tagged.status);
    co_return out;
  }

  // Reads for the command `t` up to its completion or the server's continuation request (see step).
  asio::awaitable<Result<Reply>> reply(const std::string& t, std::vector<Untagged>& data, std::uint64_t& cost,
                                       std::optional<Error>* parse_error = nullptr) {
    while (true) {
      auto r = co_await step(t, data, cost, parse_error);
      if (!r) co_return fail(r.error());
      if (r->kind != Reply::Kind::Data) co_return std::move(*r);
    }
  }

  // Reads until the completion of `tag`, gathering untagged data after `before` (what the caller
  // read already). No class-type parameter is taken by value here: g++ 12 destroys such
  // coroutine parameter copies twice in this shape of loop.
  asio::awaitable<Result<Completion>> finish(const std::string& t, std::vector<Untagged>& before) {
    Completion c;
    c.data = std::move(before);
    std::uint64_t gathered = 0;
    for (const auto& u : c.data) gathered += approx_cost(u);
    std::optional<Error> parse_error;
    auto r = co_await reply(t, c.data, gathered, &parse_error);
    if (!r) co_return fail(r.error());
    if (r->kind == Reply::Kind::Continuation) {
      // nothing of ours waits for one: the two sides are out of step
      co_return fail(protocol_failure("unexpected continuation request"));
    }
    c.status = std::move(r->status);
    if (parse_error) {
      queue(std::move(c.data));
      co_return fail(*parse_error);
    }
    if (c.status.status == Status::Ok) co_return c;
    queue(std::move(c.data));
    co_return fail(refused(c.status));
  }

  // Reads the answers of two commands sent together up to both completions. Untagged data goes
  // to the first command until its completion, then to the second, and each answer is judged as
  // finish judges one. A second command completed before the first is a Parse error of the second
  // (its data cannot be told from the first's). The outer error is one of the whole session (the
  // connection, or the two sides out of step).
  asio::awaitable<Result<std::pair<Result<Completion>, Result<Completion>>>> finish_pair(const std::string& t1,
                                                                                         const std::string& t2) {
    std::array<Completion, 2> c;
    std::array<std::optional<Error>, 2> parse_error;
    std::array<std::uint64_t, 2> cost{0, 0};
    std::array<bool, 2> done{false, false};
    bool out_of_order = false;
    while (!done[0] || !done[1]) {
      const std::size_t now = done[0] ? 1 : 0;  // the command whose completion comes next
      auto r = co_await read_response();
      if (!r) {
        if (r.error().kind != ErrorKind::Parse || dead) co_return fail(r.error());
        if (!parse_error[now]) parse_error[now] = r.error();
        if (auto k = count(cost[now]); !k) co_return fail(k.error());
        continue;
      }
      if (auto* u = std::get_if<Untagged>(&*r)) {
        if (auto k = count(cost[now]); !k) co_return fail(k.error());
        c[now].data.push_back(std::move(*u));
        continue;
      }
      if (std::holds_alternative<Continuation>(*r))
        co_return fail(protocol_failure("unexpected continuation request"));
      auto& tagged = std::get<Tagged>(*r);
      const std::size_t which = tagged.tag == t1 ? 0 : tagged.tag == t2 ? 1 : 2;
      if (which == 2 || done[which]) {
        if (auto k = other_completion(tagged.tag); !k) co_return fail(k.error());
        continue;
      }
      completed(tagged.tag);
      done[which] = true;
      if (which == 1 && !done[0]) out_of_order = true;
      c[which].status = std::move(tagged.status);
    }
    if (out_of_order && !parse_error[1])
      parse_error[1] = Error::parse("the server completed a command before the one sent ahead of it");
    std::pair<Result<Completion>, Result<Completion>> out{judge(std::move(c[0]), parse_error[0]),
                                                          judge(std::move(c[1]), parse_error[1])};
    co_return out;
  }

  // A command's completion as finish answers it: NO, BAD and an unreadable response fail it, and
  // what it gathered then goes to the unsolicited queue.
  Result<Completion> judge(Completion c, const std::optional<Error>& parse_error) {
    if (!parse_error && c.status.status == Status::Ok) return c;
    queue(std::move(c.data));
    if (parse_error) return fail(*parse_error);
    return fail(refused(c.status));
  }

  // Two commands without literals in one write, then both answers (see finish_pair).
  asio::awaitable<Result<std::pair<Result<Completion>, Result<Completion>>>> exec_pair(std::string_view first,
                                                                                       std::string_view second) {
    if (has_line_break(first) || has_line_break(second))
      co_return fail(Error::validation("a command cannot hold a line break or NUL"));
    if (dead || !stream) co_return fail(gone());
    const std::string t1 = tag();
    const std::string t2 = tag();
    std::string lines = t1 + " ";
    lines += first;
    lines += "\r\n" + t2 + " ";
    lines += second;
    lines += "\r\n";
    auto w = co_await write(lines);
    if (!w) co_return fail(w.error());
    co_return co_await finish_pair(t1, t2);
  }

  asio::awaitable<Result<Completion>> exec(std::string_view args) {
    auto pieces = split_literals(args);
    if (!pieces) co_return fail(pieces.error());
    if (dead || !stream) co_return fail(gone());
    std::string t = tag();
    if (pieces->literals.empty()) {
      std::string line = t + " " + std::string(args) + "\r\n";
      auto w = co_await write(line);
      if (!w) co_return fail(w.error());
      std::vector<Untagged> none;
      co_return co_await finish(t, none);
    }
    co_return co_await exec_with_literals(t, *pieces);
  }

  // A command with literals: each one is announced and sent after the server's go-ahead, or at
  // once as a non-synchronizing literal ("{n+}") when the server has LITERAL+.
  asio::awaitable<Result<Completion>> exec_with_literals(const std::string& t, const CommandPieces& pieces) {
    bool literal_plus = std::any_of(capabilities.begin(), capabilities.end(),
                                    [](const std::string& c) { return parse::iequals(c, "LITERAL+"); });
    std::vector<Untagged> gathered;
    std::uint64_t cost = 0;
    for (std::size_t i = 0; i < pieces.text.size(); ++i) {
      std::string chunk;
      if (i == 0) chunk = t + " ";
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
      auto go = co_await await_continuation(t, gathered, cost);
      if (!go) co_return fail(go.error());
      auto body = co_await write(pieces.literals[i]);
      if (!body) co_return fail(body.error());
    }
    co_return co_await finish(t, gathered);
  }

  // Reads up to the server's go-ahead for a literal of the command `t`. A completion instead
  // refuses the command.
  asio::awaitable<Result<void>> await_continuation(const std::string& t, std::vector<Untagged>& gathered,
                                                   std::uint64_t& cost) {
    auto r = co_await reply(t, gathered, cost);
    if (!r) co_return fail(r.error());
    if (r->kind == Reply::Kind::Continuation) co_return Result<void>{};
    queue(std::move(gathered));
    co_return fail(refused(r->status));
  }
};

Session::Session(std::unique_ptr<ByteStream> stream) : s_(std::make_unique<State>()) { s_->stream = std::move(stream); }
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

bool Session::usable() const { return s_ && s_->stream && !s_->dead; }

void Session::close() {
  if (s_ && s_->stream) s_->stream->close();
  if (s_) s_->dead = true;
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
  s_->unsolicited_cost.clear();
  s_->unsolicited_bytes = 0;
  return out;
}

void Session::set_limits(const SessionLimits& limits) { s_->limits = limits; }

Task<StatusResponse> Session::read_greeting() {
  auto r = co_await s_->read_response();
  if (!r) {
    if (r.error().kind == ErrorKind::ConnectionLost && !s_->bye)
      co_return fail(Error::connection_lost("the server closed the connection before its greeting"));
    co_return fail(r.error());
  }
  if (auto* u = std::get_if<Untagged>(&*r)) {
    if (auto* s = std::get_if<StatusResponse>(u)) co_return *s;
  }
  s_->dead = true;
  co_return fail(Error::parse("the server's first response is not a greeting"));
}

Task<std::vector<std::string>> Session::capability() {
  auto c = co_await s_->exec("CAPABILITY");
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
  auto c = co_await s_->exec("LOGIN " + *u + " " + *p);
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
  std::string t = s_->tag();
  const std::string line = t + " AUTHENTICATE " + std::string(mechanism) + "\r\n";
  auto w = co_await s_->write(line);
  if (!w) co_return fail(w.error());
  std::vector<Untagged> gathered;
  std::uint64_t cost = 0;
  std::optional<Error> abort_error;
  while (true) {
    auto r = co_await s_->reply(t, gathered, cost);
    if (!r) co_return fail(r.error());
    if (r->kind == Reply::Kind::Continuation) {
      std::string answer;
      if (abort_error) {
        answer = "*";  // the server asks again after our cancel: cancel again
      } else if (auto challenge = base64_decode(r->text); !challenge) {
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
    s_->queue(std::move(gathered));
    if (abort_error) co_return fail(*abort_error);
    if (r->status.status == Status::Ok) {
      if (r->status.text.has_code("CAPABILITY")) {
        s_->capabilities.clear();
        for (auto w2 : words(r->status.text.code_args)) s_->capabilities.emplace_back(w2);
      }
      co_return Result<void>{};
    }
    co_return fail(refused(r->status));
  }
}

Task<std::unique_ptr<ByteStream>> Session::starttls() {
  auto c = co_await s_->exec("STARTTLS");
  if (!c) co_return fail(c.error());
  // Whatever followed the OK came in the clear and must not be read as if it were protected.
  s_->buf.clear();
  s_->start = 0;
  s_->frame = {};
  s_->pending.reset();
  s_->dead = true;
  s_->capabilities.clear();
  co_return std::move(s_->stream);
}

namespace {

Mailbox read_mailbox(Completion& c, std::vector<Untagged>& rest) {
  Mailbox m;
  for (auto& u : c.data) {
    if (auto* e = std::get_if<Exists>(&u)) m.exists = e->count;
    else if (auto* r = std::get_if<Recent>(&u)) m.recent = r->count;
    else if (auto* f = std::get_if<Flags>(&u)) m.flags = f->flags;
    else if (auto* s = std::get_if<StatusResponse>(&u); s && s->status == Status::Ok && s->text.code) {
      const auto& code = *s->text.code;
      if (code == "UIDVALIDITY") m.uid_validity = s->text.code_number();
      else if (code == "UIDNEXT") m.uid_next = s->text.code_number();
      else if (code == "UNSEEN") m.unseen = s->text.code_number();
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
  auto c = co_await s_->exec(line);
  if (!c) co_return fail(c.error());
  std::vector<Untagged> rest;
  Mailbox m = read_mailbox(*c, rest);
  s_->queue(std::move(rest));
  co_return m;
}

Task<Mailbox> Session::select(std::string_view mailbox) { co_return co_await open_mailbox("SELECT", mailbox); }

Task<Mailbox> Session::examine(std::string_view mailbox) { co_return co_await open_mailbox("EXAMINE", mailbox); }

Task<void> Session::noop() {
  auto c = co_await s_->exec("NOOP");
  if (!c) co_return fail(c.error());
  s_->queue(std::move(c->data));
  co_return Result<void>{};
}

Task<void> Session::logout() {
  auto c = co_await s_->exec("LOGOUT");
  if (!c) co_return fail(c.error());
  s_->dead = true;
  if (s_->stream) s_->stream->close();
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
    if (auto* t = std::get_if<T>(&u)) out.push_back(std::move(*t));
    else rest.push_back(std::move(u));
  }
  return out;
}

}  // namespace

Task<std::vector<ListEntry>> Session::list(std::string_view reference, std::string_view pattern) {
  auto r = quote(reference);
  if (!r) co_return fail(r.error());
  auto p = list_pattern(pattern);
  if (!p) co_return fail(p.error());
  auto c = co_await s_->exec("LIST " + *r + " " + *p);
  if (!c) co_return fail(c.error());
  std::vector<Untagged> rest;
  auto out = pick<ListEntry>(c->data, rest);
  s_->queue(std::move(rest));
  co_return out;
}

Task<MailboxStatus> Session::status(std::string_view mailbox, std::string_view items) {
  auto q = quote(mailbox);
  if (!q) co_return fail(q.error());
  auto c = co_await s_->exec("STATUS " + *q + " " + std::string(items));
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
  auto c = co_await s_->exec("CREATE " + *q);
  if (!c) co_return fail(c.error());
  s_->queue(std::move(c->data));
  co_return Result<void>{};
}

Task<void> Session::subscribe(std::string_view mailbox) {
  auto q = quote(mailbox);
  if (!q) co_return fail(q.error());
  auto c = co_await s_->exec("SUBSCRIBE " + *q);
  if (!c) co_return fail(c.error());
  s_->queue(std::move(c->data));
  co_return Result<void>{};
}

Task<Completion> Session::command(std::string_view text) { return s_->exec(text); }

namespace {

asio::awaitable<Result<std::vector<std::uint32_t>>> run_search(Session::State& s, const std::string& prefix,
                                                                std::string_view criteria) {
  if (criteria.empty()) co_return fail(Error::validation("empty search criteria"));
  auto c = co_await s.exec(prefix + std::string(criteria));
  if (!c) co_return fail(c.error());
  std::vector<Untagged> rest;
  std::vector<std::uint32_t> out;
  for (auto& hits : pick<Search>(c->data, rest)) out.insert(out.end(), hits.numbers.begin(), hits.numbers.end());
  s.queue(std::move(rest));
  co_return out;
}

asio::awaitable<Result<std::vector<MessageData>>> run_fetch(Session::State& s, const std::string& command) {
  auto c = co_await s.exec(command);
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

Task<std::vector<MessageData>> Session::fetch(const SequenceSet& set, std::string_view items) {
  if (auto k = check_set(set); !k) co_return fail(k.error());
  const std::string command = "FETCH " + set.str() + " " + std::string(items);
  co_return co_await run_fetch(*s_, command);
}
Task<std::vector<MessageData>> Session::uid_fetch(const SequenceSet& set, std::string_view items) {
  if (auto k = check_set(set); !k) co_return fail(k.error());
  const std::string command = "UID FETCH " + set.str() + " " + std::string(items);
  co_return co_await run_fetch(*s_, command);
}
Task<SelectedFetch> Session::select_and_uid_fetch(std::string_view mailbox, const SequenceSet& set,
                                                  std::string_view items) {
  if (auto k = check_set(set); !k) co_return fail(k.error());
  auto q = quote(mailbox);
  if (!q) co_return fail(q.error());
  const std::string select = "SELECT " + *q;
  const std::string fetch = "UID FETCH " + set.str() + " " + std::string(items);
  auto both = co_await s_->exec_pair(select, fetch);
  if (!both) co_return fail(both.error());
  auto& [selected, fetched] = *both;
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
  if (fetched) out.fetched = std::move(messages);
  else out.fetched = fail(fetched.error());
  co_return out;
}

Task<std::vector<MessageData>> Session::store(const SequenceSet& set, std::string_view operation) {
  if (auto k = check_set(set); !k) co_return fail(k.error());
  const std::string command = "STORE " + set.str() + " " + std::string(operation);
  co_return co_await run_fetch(*s_, command);
}
Task<std::vector<MessageData>> Session::uid_store(const SequenceSet& set, std::string_view operation) {
  if (auto k = check_set(set); !k) co_return fail(k.error());
  const std::string command = "UID STORE " + set.str() + " " + std::string(operation);
  co_return co_await run_fetch(*s_, command);
}

namespace {

asio::awaitable<Result<std::optional<CopyUid>>> run_copy(Session::State& s, const std::string& verb, const SequenceSet& set,
                                                         std::string_view mailbox) {
  if (auto k = check_set(set); !k) co_return fail(k.error());
  auto q = quote(mailbox);
  if (!q) co_return fail(q.error());
  auto c = co_await s.exec(verb + " " + set.str() + " " + *q);
  if (!c) co_return fail(c.error());
  std::optional<CopyUid> copied = parse_copy_uid(c->status.text);
  std::vector<Untagged> rest;
  for (auto& u : c->data) {
    auto* st = std::get_if<StatusResponse>(&u);
    if (st && !copied && (copied = parse_copy_uid(st->text))) continue;  // MOVE reports it untagged
    if (!std::holds_alternative<Expunge>(u)) rest.push_back(std::move(u));
  }
  s.queue(std::move(rest));
  co_return copied;
}

asio::awaitable<Result<std::vector<std::uint32_t>>> run_expunge(Session::State& s, const std::string& command) {
  auto c = co_await s.exec(command);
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
  if (!usable()) co_return fail(s_->gone());
  std::string t = s_->tag();
  const std::string command = t + " " + line + "\r\n";
  auto w = co_await s_->write(command);
  if (!w) co_return fail(w.error());
  std::vector<Untagged> gathered;
  std::uint64_t cost = 0;
  if (!literal_plus) {
    auto r = co_await s_->reply(t, gathered, cost);
    if (!r) co_return fail(r.error());
    if (r->kind == Reply::Kind::Completion) {
      s_->queue(std::move(gathered));
      // the server answered the announcement with a completion: the literal is refused
      co_return fail(Error::append(r->status.text.raw));
    }
  }
  auto body = co_await s_->write(message);
  if (!body) co_return fail(body.error());
  auto end = co_await s_->write("\r\n");
  if (!end) co_return fail(end.error());
  auto c = co_await s_->finish(t, gathered);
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
  if (!usable()) co_return fail(s_->gone());
  std::string t = s_->tag();
  const std::string line = t + " IDLE\r\n";
  auto w = co_await s_->write(line);
  if (!w) co_return fail(w.error());
  IdleResult result;
  std::uint64_t cost = 0;
  std::vector<Untagged> seen;
  auto take_news = [&] {
    for (auto& u : seen)
      if (is_news(u)) result.updates.push_back(std::move(u));
    seen.clear();
  };
  // until the server accepts IDLE
  auto accepted = co_await s_->reply(t, seen, cost);
  if (!accepted) co_return fail(accepted.error());
  take_news();
  if (accepted->kind == Reply::Kind::Completion) {
    if (accepted->status.status == Status::Ok) co_return result;  // ended at once; nothing to wait for
    co_return fail(refused(accepted->status));
  }
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, wait);
  while (result.updates.empty()) {
    // The reader is abandoned when the wait runs out; a response it read in that same moment is
    // kept in the session and comes out of the next read (with DONE's completion below).
    auto won = co_await (s_->read_to_pending() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (won.index() == 1) {
      result.timed_out = true;
      break;
    }
    if (auto& got = std::get<0>(won); !got) co_return fail(got.error());
    // A BYE is no news (the end of the stream follows), nor is a stray continuation request.
    auto r = co_await s_->step(t, seen, cost);
    if (!r) co_return fail(r.error());
    take_news();
    if (r->kind != Reply::Kind::Completion) continue;
    // the server ended IDLE on its own
    if (r->status.status == Status::Ok) co_return result;
    co_return fail(refused(r->status));
  }
  auto done = co_await s_->write("DONE\r\n");
  if (!done) co_return fail(done.error());
  std::vector<Untagged> none;
  auto c = co_await s_->finish(t, none);
  if (!c) co_return fail(c.error());
  for (auto& u : c->data)
    if (is_news(u)) result.updates.push_back(std::move(u));
  co_return result;
}

}  // namespace platform::imap
