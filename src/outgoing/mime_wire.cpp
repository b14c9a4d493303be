#include "outgoing/mime_wire.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/encoding/text.hpp"

namespace outgoing::wire {

namespace {

constexpr std::string_view b64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view hex_digits = platform::encoding::kHexUpper;

// Longest piece of text in one encoded word: its base64 (52 characters) plus "=?utf-8?b?" and
// "?=" still fits behind "Subject: " on the first line.
constexpr std::size_t encoded_word_bytes = 39;

// Longest run without white space that is written as it is; leaves room for "References: ".
constexpr std::size_t max_unfolded_run = 900;

std::string base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t g = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                      static_cast<std::uint8_t>(bytes[i + 2]);
    out += b64_alphabet[(g >> 18) & 63];
    out += b64_alphabet[(g >> 12) & 63];
    out += b64_alphabet[(g >> 6) & 63];
    out += b64_alphabet[g & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t g = static_cast<std::uint8_t>(bytes[i]) << 16;
    out += b64_alphabet[(g >> 18) & 63];
    out += b64_alphabet[(g >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t g = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8);
    out += b64_alphabet[(g >> 18) & 63];
    out += b64_alphabet[(g >> 12) & 63];
    out += b64_alphabet[(g >> 6) & 63];
    out += '=';
  }
  return out;
}

// Length of the UTF-8 sequence that starts at text[i]; a stray byte counts as one character.
std::size_t char_length(std::string_view text, std::size_t i) {
  return std::max<std::size_t>(platform::encoding::utf8_char_at(text, i).length, 1);
}

bool printable_ascii(std::string_view text, bool allow_tab) {
  for (char ch : text) {
    auto c = static_cast<std::uint8_t>(ch);
    if (c == '\t' && allow_tab) continue;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Longest stretch that no fold can split. header_line folds only before the first space or tab of
// a run, so a run of white space counts together with the word after it.
std::size_t longest_run(std::string_view text) {
  std::size_t run = 0, longest = 0;
  bool after_white = false;
  for (char c : text) {
    bool white = c == ' ' || c == '\t';
    run = (white && !after_white) ? 1 : run + 1;
    after_white = white;
    longest = std::max(longest, run);
  }
  return longest;
}

// Text that readers would take for an encoded word and decode: it is encoded itself, so it
// arrives as typed.
bool looks_encoded(std::string_view text) { return text.find("=?") != std::string_view::npos; }

using platform::encoding::is_mime_token_char;

// RFC 2231 attribute-char: printable ASCII other than space, "*", "'", "%" and the tspecials.
bool is_attribute_char(char c) { return is_mime_token_char(c) && c != '*' && c != '\'' && c != '%'; }

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Counts what decides between quoted-printable and base64: control characters other than tab
// (line breaks included) and every byte of 127 or more.
std::size_t bytes_needing_encoding(std::string_view bytes) {
  std::size_t n = 0;
  for (char ch : bytes) {
    auto c = static_cast<std::uint8_t>(ch);
    if ((c < 0x20 && c != '\t') || c >= 0x7F) ++n;
  }
  return n;
}

// A line holds more than 75 bytes; lines after the first count the line feed before them.
bool has_long_line(std::string_view bytes) {
  std::size_t length = 0;
  for (char c : bytes) {
    if (c == '\n') {
      length = 1;
      continue;
    }
    if (++length > 75) return true;
  }
  return false;
}

TransferEncoding by_share(std::string_view bytes) {
  return bytes_needing_encoding(bytes) > bytes.size() / 3 ? TransferEncoding::Base64
                                                          : TransferEncoding::QuotedPrintable;
}

bool all_ascii(std::string_view bytes) {
  for (char c : bytes)
    if (static_cast<std::uint8_t>(c) >= 0x80) return false;
  return true;
}

// A CR or LF that is not part of a CRLF pair.
bool has_bare_line_break(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')) return true;
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return true;
  }
  return false;
}

bool only_folds(std::string_view value) {
  for (std::size_t i = value.find_first_of("\r\n"); i != std::string_view::npos;
       i = value.find_first_of("\r\n", i + 3)) {
    // CRLF, one space or tab, then text: a continuation line, never a field nor the blank line.
    if (value.compare(i, 2, "\r\n") != 0 || i + 3 >= value.size()) return false;
    if (value[i + 2] != ' ' && value[i + 2] != '\t') return false;
    char after = value[i + 3];
    if (after == ' ' || after == '\t' || after == '\r' || after == '\n') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> header_line(std::string_view name, std::string_view value) {
  bool folded = value.find_first_of("\r\n") != std::string_view::npos;
  if (folded && !only_folds(value)) return std::nullopt;
  if (value.find('\0') != std::string_view::npos) return std::nullopt;
  std::string line;
  line.reserve(name.size() + value.size() + 4);
  line.append(name).append(": ").append(value);
  if (folded || line.size() <= line_limit) return line + "\r\n";

  // Fold before the first space or tab of a run that has text before it and text somewhere after
  // it, never inside "Name: ": every line holds text, whatever white space parts the words.
  const std::size_t first_break = name.size() + 2;
  const std::size_t last_text = line.find_last_not_of(" \t");
  auto white = [](char c) { return c == ' ' || c == '\t'; };
  auto breakable = [&](std::size_t i) {
    return i >= first_break && white(line[i]) && !white(line[i - 1]) && i < last_text;
  };
  std::string out;
  std::size_t start = 0;
  while (line.size() - start > line_limit) {
    std::size_t cut = std::string::npos;
    for (std::size_t i = start + line_limit; i > start; --i) {
      if (breakable(i)) {
        cut = i;
        break;
      }
    }
    if (cut == std::string::npos) {
      for (std::size_t i = start + line_limit + 1; i < line.size(); ++i) {
        if (breakable(i)) {
          cut = i;
          break;
        }
      }
    }
    if (cut == std::string::npos) break;
    out.append(line, start, cut - start).append("\r\n");
    start = cut;
  }
  out.append(line, start).append("\r\n");
  return out;
}

std::string encoded_words(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t j = i;
    while (j < utf8.size()) {
      std::size_t n = char_length(utf8, j);
      if (j > i && j + n - i > encoded_word_bytes) break;
      j += n;
    }
    if (!out.empty()) out += ' ';
    out += "=?utf-8?b?";
    out += base64(utf8.substr(i, j - i));
    out += "?=";
    i = j;
  }
  return out;
}

std::string unstructured(std::string_view text) {
  // Folding only happens at white space: a run of text too long for any line (RFC 5322 allows
  // 998 bytes) goes out as encoded words, which can be split anywhere.
  if (printable_ascii(text, true) && longest_run(text) <= max_unfolded_run && !looks_encoded(text))
    return std::string(text);
  return encoded_words(text);
}

std::string display_name(std::string_view name) {
  bool bare = !name.empty();
  for (char c : name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) {
      bare = false;
      break;
    }
  }
  if (longest_run(name) > max_unfolded_run) return encoded_words(name);
  if (bare) return std::string(name);
  if (printable_ascii(name, false) && !looks_encoded(name)) {
    // Escapes lengthen the runs that no fold can split.
    std::string text = quoted(name);
    if (longest_run(text) <= max_unfolded_run) return text;
  }
  return encoded_words(name);
}

std::string attachment_disposition(std::string_view file_name) {
  static constexpr std::string_view field_start = "Content-Disposition: attachment; filename=";
  std::string out = "attachment;";
  if (printable_ascii(file_name, false)) {
    std::string whole = quoted(file_name);
    if (field_start.size() + whole.size() <= line_limit) return "attachment; filename=" + whole;
    std::size_t i = 0;
    for (int n = 0; i < file_name.size(); ++n) {
      std::string prefix = " filename*" + std::to_string(n) + "=\"";
      std::size_t budget = line_limit - prefix.size() - 2;  // the closing quote and ";"
      std::string chunk;
      while (i < file_name.size()) {
        char c = file_name[i];
        std::size_t width = (c == '"' || c == '\\') ? 2 : 1;
        if (!chunk.empty() && chunk.size() + width > budget) break;
        if (width == 2) chunk += '\\';
        chunk += c;
        ++i;
      }
      out += "\r\n";
      out += prefix;
      out += chunk;
      out += '"';
      if (i < file_name.size()) out += ';';
    }
    return out;
  }
  std::size_t i = 0;
  for (int n = 0; i < file_name.size(); ++n) {
    std::string prefix = " filename*" + std::to_string(n) + "*=" + (n == 0 ? "utf-8''" : "");
    std::size_t budget = line_limit - prefix.size() - 1;  // the ";"
    std::string chunk;
    while (i < file_name.size()) {
      // Whole characters only, so every continuation is valid UTF-8 on its own.
      std::size_t len = char_length(file_name, i);
      std::string piece;
      for (std::size_t k = i; k < i + len; ++k) {
        char c = file_name[k];
        if (is_attribute_char(c)) {
          piece += c;
        } else {
          auto b = static_cast<std::uint8_t>(c);
          piece += '%';
          piece += hex_digits[b >> 4];
          piece += hex_digits[b & 15];
        }
      }
      if (!chunk.empty() && chunk.size() + piece.size() > budget) break;
      chunk += piece;
      i += len;
    }
    out += "\r\n";
    out += prefix;
    out += chunk;
    if (i < file_name.size()) out += ';';
  }
  return out;
}

bool is_media_type(std::string_view text) {
  std::size_t i = 0;
  auto token = [&] {
    std::size_t s = i;
    while (i < text.size() && is_mime_token_char(text[i])) ++i;
    return i > s;
  };
  auto spaces = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  if (!token() || i >= text.size() || text[i] != '/') return false;
  ++i;
  if (!token()) return false;
  spaces();
  while (i < text.size()) {
    if (text[i] != ';') return false;
    ++i;
    spaces();
    if (!token() || i >= text.size() || text[i] != '=') return false;
    ++i;
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        auto c = static_cast<std::uint8_t>(text[i]);
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        if (c == '\\') {
          if (i + 1 >= text.size()) return false;
          auto next = static_cast<std::uint8_t>(text[i + 1]);
          if (next < 0x20 || next > 0x7E) return false;
          i += 2;
          continue;
        }
        if ((c < 0x20 && c != '\t') || c >= 0x7F) return false;
        ++i;
      }
      if (!closed) return false;
    } else if (!token()) {
      return false;
    }
    spaces();
  }
  return true;
}

std::string_view to_text(TransferEncoding encoding) {
  switch (encoding) {
    case TransferEncoding::SevenBit: return "7bit";
    case TransferEncoding::QuotedPrintable: return "quoted-printable";
    case TransferEncoding::Base64: return "base64";
  }
  return "base64";
}

TransferEncoding choose_text_encoding(std::string_view text) {
  // 7bit data holds no NUL: stores rewrite it (dovecot to 0x80) and transports may drop it.
  if (all_ascii(text) && !has_long_line(text) && text.find('\0') == std::string_view::npos)
    return TransferEncoding::SevenBit;
  return by_share(text);
}

TransferEncoding choose_attachment_encoding(std::string_view bytes) {
  if (!all_ascii(bytes)) return TransferEncoding::Base64;
  // Attachment bytes are never rewritten to CRLF, and line-based transports and parsers would
  // change a lone CR or LF (or drop a NUL): only base64 brings such a file back byte for byte.
  if (has_bare_line_break(bytes) || bytes.find('\0') != std::string_view::npos) return TransferEncoding::Base64;
  if (!has_long_line(bytes)) return TransferEncoding::SevenBit;
  return by_share(bytes);
}

std::string normalize_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string base64_lines(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / 57 * 2 + 2);
  for (std::size_t i = 0; i < bytes.size(); i += 57) {
    out += base64(bytes.substr(i, 57));
    out += "\r\n";
  }
  return out;
}

std::string quoted_printable(std::string_view crlf_text) {
  std::string out;
  out.reserve(crlf_text.size() + crlf_text.size() / 8);
  std::size_t line_length = 0;
  std::size_t i = 0;
  while (i < crlf_text.size()) {
    if (crlf_text.compare(i, 2, "\r\n") == 0) {
      out += "\r\n";
      line_length = 0;
      i += 2;
      continue;
    }
    auto c = static_cast<std::uint8_t>(crlf_text[i]);
    bool line_end = i + 1 == crlf_text.size() || crlf_text.compare(i + 1, 2, "\r\n") == 0;
    bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !line_end);
    std::size_t width = literal ? 1 : 3;
    // Keep room for the "=" of a soft line break.
    if (line_length + width > line_limit - 1) {
      out += "=\r\n";
      line_length = 0;
    }
    if (literal) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += hex_digits[c >> 4];
      out += hex_digits[c & 15];
    }
    line_length += width;
    ++i;
  }
  return out;
}

}  // namespace outgoing::wire
