#pragma once
// The one error type of the IMAP client. Its kind tells the caller how to react (only Io and
// ConnectionLost are worth a reconnect); its text is the client's own sentence, or for a NO or BAD
// completion the server's response text exactly as sent (response code included).
#include <cstdint>
#include <expected>
#include <string>

namespace platform::imap {

enum class ErrorKind {
  Io,              // the byte stream failed (including a read-inactivity limit)
  Bad,             // the server completed the command with BAD
  No,              // the server completed the command with NO
  ConnectionLost,  // the server closed the connection (end of stream, or BYE)
  Parse,           // the server sent something that is not IMAP
  Validation,      // an argument was refused before anything was sent
  Append,          // the server refused an APPEND literal instead of inviting it
};

// What kind of fault a Parse error is: the session decides by it whether it can read on.
enum class ParseFault {
  Unreadable,  // bytes whose content is not IMAP as this client reads it, though where they end is
               // known (an unknown item, a list left open within its line)
  OutOfStep,   // the two sides no longer agree where a response ends or what it answers (a
               // completion for a command never sent, a continuation request nobody waits for,
               // a literal size that is not a number)
  TooLarge,    // a line, a literal, a response or a command's answer past its bound
};

struct Error {
  ErrorKind kind = ErrorKind::Io;
  std::string text;
  ParseFault fault = ParseFault::Unreadable;  // for kind Parse

  // "io: ...", "no response: ...", ...: the kind's prefix with the text.
  std::string to_string() const;
  // Io or ConnectionLost: the connection is gone or unusable.
  bool is_connection_level() const { return kind == ErrorKind::Io || kind == ErrorKind::ConnectionLost; }

  static Error io(std::string t) { return {ErrorKind::Io, std::move(t)}; }
  static Error bad(std::string t) { return {ErrorKind::Bad, std::move(t)}; }
  static Error no(std::string t) { return {ErrorKind::No, std::move(t)}; }
  static Error connection_lost(std::string t = "connection lost") { return {ErrorKind::ConnectionLost, std::move(t)}; }
  static Error parse(std::string t, ParseFault f = ParseFault::Unreadable) {
    return {ErrorKind::Parse, std::move(t), f};
  }
  static Error validation(std::string t) { return {ErrorKind::Validation, std::move(t)}; }
  static Error append(std::string t) { return {ErrorKind::Append, std::move(t)}; }
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace platform::imap
