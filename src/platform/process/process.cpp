#include "platform/process/process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/files.hpp"

extern char** environ;

namespace platform::process {

namespace {

struct OwnHelperVariables {
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> users;  // replaced: the user's values
};

OwnHelperVariables& own_helpers() {
  static auto* const v = new OwnHelperVariables;
  return *v;
}

using Clock = std::chrono::steady_clock;
using platform::files::errno_text;

class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

bool make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return true;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A write to a pipe whose reader is gone raises SIGPIPE, which would end this whole program.
// The signal is blocked on this thread for the write and a pending one taken back, so the
// failure comes back as EPIPE and nothing else in the process is touched.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size, int& error) {
  sigset_t pipe_set, old_mask, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  ssize_t n = ::write(fd, data, size);
  error = n < 0 ? errno : 0;
  if (n < 0 && error == EPIPE && !was_pending) {
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return n;
}

// Output kept within a size: the head (standard output) or the tail (standard error).
class Collected {
public:
  Collected(std::size_t limit, bool keep_tail) : limit_(limit), keep_tail_(keep_tail) {}
  void add(const char* data, std::size_t n) {
    if (!keep_tail_) {
      if (text_.size() < limit_) text_.append(data, std::min(n, limit_ - text_.size()));
      return;
    }
    text_.append(data, n);
    // Trimmed in batches, so dropping the front stays linear over the whole run.
    if (text_.size() > 2 * limit_ + 1) text_.erase(0, text_.size() - limit_);
  }
  std::string take() {
    if (keep_tail_ && text_.size() > limit_) text_.erase(0, text_.size() - limit_);
    return std::move(text_);
  }

private:
  std::string text_;
  std::size_t limit_;
  bool keep_tail_;
};

// The runs under way, by the id of their child, which is also their group's id. A child's id is
// listed from its start until just before it is reaped: while listed it cannot be given to
// another process, so killing its group stays safe.
struct Running {
  std::mutex mutex;
  std::set<pid_t> children;
  bool ending = false;  // the program is quitting: no run starts any more
};

Running& running() {
  static Running r;
  return r;
}

class Child {
public:
  explicit Child(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child never waited for would stay a zombie: whatever way the run ends, it is reaped.
  ~Child() { reap(); }

  int pidfd() const { return pidfd_.get(); }
  bool exited() const { return exited_; }
  std::optional<int> exit_code() const { return exit_code_; }

  // Looks whether the child has ended, without reaping it: while it is not reaped its id (and so
  // its group's id) cannot be given to another process, so killing the group stays safe.
  void check() {
    if (exited_) return;
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      // Reaped elsewhere (SIGCHLD ignored by the process): it is gone, its status unknown.
      exited_ = true;
      return;
    }
    if (info.si_pid != pid_) return;
    exited_ = true;
    if (info.si_code == CLD_EXITED) exit_code_ = info.si_status;
  }

  void kill_group() { ::kill(-pid_, SIGKILL); }

  void reap() {
    if (reaped_) return;
    reaped_ = true;
    {
      std::lock_guard lock(running().mutex);
      running().children.erase(pid_);
    }
    int status = 0;
    pid_t rc;
    do {
      rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc == pid_ && !exited_) {
      exited_ = true;
      if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
    }
  }

private:
  pid_t pid_;
  Fd pidfd_;
  bool exited_ = false;
  bool reaped_ = false;
  std::optional<int> exit_code_;
};

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::expected<Finished, Error> run(const Command& command, Clock::duration deadline) {
  const auto until = Clock::now() + deadline;
  auto fail = [](Error::Kind kind, int e) { return std::unexpected(Error{kind, errno_text(e)}); };

  Pipe in, out, err;
  if ((command.input && !make_pipe(in)) || !make_pipe(out) || !make_pipe(err)) return fail(Error::Kind::Other, errno);

  SpawnSetup setup;
  if (command.input)
    posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), 0);
  else
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
  if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd.c_str());
  // A group of its own, so the child and everything it starts can be ended together; a clean
  // signal mask and the default SIGPIPE action whatever this process uses.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> inherited = command.env ? std::vector<std::string>{} : environment_for_children();
  std::vector<char*> envp;
  for (const auto& e : command.env ? *command.env : inherited) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char** env = envp.data();

  pid_t pid = -1;
  int rc;
  {
    // Started and listed in one step, so that end_all_runs either refuses it or sees it.
    std::lock_guard lock(running().mutex);
    if (running().ending) return std::unexpected(Error{Error::Kind::Spawn, "the program is quitting"});
    rc = command.program.find('/') == std::string::npos
             ? posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), env)
             : posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), env);
    if (rc == 0) running().children.insert(pid);
  }
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (rc != 0) return fail(Error::Kind::Spawn, rc);

  Child child(pid);
  if (in.write.open()) set_nonblocking(in.write.get());
  set_nonblocking(out.read.get());
  set_nonblocking(err.read.get());
  Collected out_text(command.max_stdout, false), err_text(command.max_stderr, true);
  std::string_view pending = command.input ? std::string_view(*command.input) : std::string_view();
  std::array<char, 65536> buf;

  auto give_up = [&](Error::Kind kind, std::string message) -> std::expected<Finished, Error> {
    child.kill_group();
    child.reap();
    return std::unexpected(Error{kind, std::move(message)});
  };

  // Reads what a pipe holds now, without waiting: after the child's end, its own output is all
  // there. Bounded, as a process outside the group could go on writing.
  auto drain_now = [&](Fd& fd, Collected& into) {
    for (int reads = 0; fd.open() && reads < 64; ++reads) {
      ssize_t r = ::read(fd.get(), buf.data(), buf.size());
      if (r > 0) {
        into.add(buf.data(), static_cast<std::size_t>(r));
      } else if (r < 0 && errno == EINTR) {
        continue;
      } else {
        if (r == 0 || errno != EAGAIN) fd.reset();
        return;
      }
    }
  };

  while (true) {
    if (in.write.open() && pending.empty()) in.write.reset();  // the child sees the end of its input
    if (child.pidfd() < 0) child.check();
    if (child.exited()) {
      // The run ends with the child itself: whatever it started and left holding its output
      // open (or running on) is ended with its group, rather than keeping the run to its deadline.
      child.kill_group();
      if (in.write.open()) return give_up(Error::Kind::Write, errno_text(EPIPE));  // it quit without its input
      drain_now(out.read, out_text);
      drain_now(err.read, err_text);
      break;
    }

    auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return give_up(Error::Kind::Deadline, "deadline passed");
    auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // Without a process descriptor the child's end is looked for now and then.
    if (child.pidfd() < 0 && !child.exited()) wait_ms = std::min<long long>(wait_ms, 20);

    std::array<pollfd, 4> fds{};
    int n = 0;
    int in_i = -1, out_i = -1, err_i = -1, pid_i = -1;
    if (in.write.open()) fds[in_i = n++] = {in.write.get(), POLLOUT, 0};
    if (out.read.open()) fds[out_i = n++] = {out.read.get(), POLLIN, 0};
    if (err.read.open()) fds[err_i = n++] = {err.read.get(), POLLIN, 0};
    if (child.pidfd() >= 0 && !child.exited()) fds[pid_i = n++] = {child.pidfd(), POLLIN, 0};
    int ready = ::poll(fds.data(), static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(wait_ms, 60000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return give_up(Error::Kind::Other, errno_text(errno));
    }

    if (in_i >= 0 && fds[in_i].revents) {
      int e = 0;
      // The size goes with the pointer: the bytes need no terminator.
      ssize_t w =
          write_without_sigpipe(in.write.get(), pending.data(),  // NOLINT(bugprone-suspicious-stringview-data-usage)
                                std::min<std::size_t>(pending.size(), 65536), e);
      if (w > 0)
        pending.remove_prefix(static_cast<std::size_t>(w));
      else if (w < 0 && e != EAGAIN && e != EINTR)
        return give_up(Error::Kind::Write, errno_text(e));
    }
    auto drain = [&](int index, Fd& fd, Collected& into) {
      if (index < 0 || !fds[index].revents) return;
      // One read per wake-up: a child that writes without end still lets the deadline be seen.
      ssize_t r = ::read(fd.get(), buf.data(), buf.size());
      if (r > 0) {
        into.add(buf.data(), static_cast<std::size_t>(r));
        return;
      }
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) return;
      fd.reset();  // end of output (or a broken pipe, which ends it too)
    };
    drain(out_i, out.read, out_text);
    drain(err_i, err.read, err_text);
    if (pid_i >= 0 && fds[pid_i].revents) child.check();
  }

  child.reap();
  return Finished{child.exit_code(), out_text.take(), err_text.take()};
}

void end_all_runs() {
  std::lock_guard lock(running().mutex);
  running().ending = true;
  for (pid_t pid : running().children) ::kill(-pid, SIGKILL);
}

void set_for_own_helpers(const char* name, const char* value) {
  auto& own = own_helpers();
  std::lock_guard lock(own.mutex);
  if (std::getenv(name)) return;
  if (::setenv(name, value, 0) == 0) own.names.emplace_back(name);
}

void replace_for_own_helpers(const char* name, const char* value) {
  auto& own = own_helpers();
  std::lock_guard lock(own.mutex);
  const char* user = std::getenv(name);
  std::optional<std::string> users = user ? std::optional<std::string>(user) : std::nullopt;
  if (::setenv(name, value, 1) != 0) return;
  own.names.emplace_back(name);
  if (users) own.users.emplace_back(name, std::move(*users));
}

std::vector<std::pair<std::string, std::string>> users_replaced_values() {
  auto& own = own_helpers();
  std::lock_guard lock(own.mutex);
  return own.users;
}

std::vector<std::string> own_helper_variables() {
  auto& own = own_helpers();
  std::lock_guard lock(own.mutex);
  return own.names;
}

std::vector<std::string> environment_for_children() {
  const std::vector<std::string> own = own_helper_variables();
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(own.begin(), own.end(), name) == own.end()) out.emplace_back(entry);
  }
  for (const auto& [name, value] : users_replaced_values()) {
    std::string entry = name;
    entry += '=';
    entry += value;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace platform::process
