/*
 * Turns an AppError into the text shown for it: the kind picks a prefix for the carried text, and
 * error_answer wraps the whole as a plain JSON string, not an object.
 */
#include "core/error.hpp"

namespace core {

std::string AppError::to_string() const {
  switch (kind_) {
    case Kind::Message: return text_;
    case Kind::AccountNotFound: return "Account not found: " + text_;
    case Kind::Auth: return "Authentication failed: " + text_;
    case Kind::Io: return "Network error: " + text_;
    case Kind::Imap: return "IMAP error: " + text_;
    case Kind::Http: return "HTTP error: " + text_;
    case Kind::Keychain: return "Credential store error: " + text_;
    case Kind::Json: return text_;
  }
  return text_;
}

nlohmann::json error_answer(AppError e) { return nlohmann::json(e.to_string()); }

}  // namespace core
