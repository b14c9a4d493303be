#pragma once
// AppError: the error of every fallible command. It has exactly one outward form, its display
// text, which is what the interface receives when a command fails.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace core {

// What kind of IMAP client failure an AppError::Imap carries. The reconnect-once rule of the
// IMAP commands retries only Io and ConnectionLost.
enum class ImapKind { Io, Bad, No, ConnectionLost, Parse, Validation, Append };

class AppError {
public:
  enum class Kind { Message, AccountNotFound, Auth, Io, Imap, Http, Keychain, Json };

  static AppError message(std::string text) { return {Kind::Message, std::move(text)}; }
  static AppError account_not_found(std::string id) { return {Kind::AccountNotFound, std::move(id)}; }
  static AppError auth(std::string text) { return {Kind::Auth, std::move(text)}; }
  // text: the I/O error's own message (the system's, for file and socket errors).
  static AppError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static AppError imap(ImapKind kind, std::string text) {
    AppError e{Kind::Imap, std::move(text)};
    e.imap_kind_ = kind;
    return e;
  }
  static AppError http(std::string text) { return {Kind::Http, std::move(text)}; }
  static AppError keychain(std::string text) { return {Kind::Keychain, std::move(text)}; }
  static AppError json(std::string text) { return {Kind::Json, std::move(text)}; }

  Kind kind() const { return kind_; }
  ImapKind imap_kind() const { return imap_kind_; }
  // The carried text (or the wrapped facility's own text), without the variant's prefix.
  const std::string& detail() const { return text_; }
  // The display text: the variant's template with the carried text in place of the braces.
  std::string to_string() const;
  // A connection-level failure: Io, or Imap of kind Io or ConnectionLost.
  bool is_connection_level() const {
    return kind_ == Kind::Io ||
           (kind_ == Kind::Imap && (imap_kind_ == ImapKind::Io || imap_kind_ == ImapKind::ConnectionLost));
  }

private:
  AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  ImapKind imap_kind_ = ImapKind::Io;
  std::string text_;
};

template <typename T>
using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected(std::move(e)); }

// The failure answer of a command: the display text as a JSON string.
nlohmann::json error_answer(AppError e);

}  // namespace core
