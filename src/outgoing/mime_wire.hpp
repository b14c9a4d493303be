#pragma once
// The byte-level forms of outgoing Internet messages: header field encoding and folding, display
// names, attachment file-name parameters, transfer-encoding choice and the body encodings.
// Everything here is pure: same input, same bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace outgoing::wire {

// Longest header or encoded body line we write, CRLF not counted.
inline constexpr std::size_t line_limit = 76;

// "Name: value" with its CRLF, folded at white space where a line would grow beyond line_limit.
// A value that already holds folded lines (CRLF, one space or tab, then text) is written as it
// is. None for a value holding a NUL, or a CR or LF anywhere else: written out, it would end the
// field early and start one of its own.
std::optional<std::string> header_line(std::string_view name, std::string_view value);

// RFC 2047 encoded words "=?utf-8?b?...?=" separated by single spaces, split at character
// boundaries so each word fits on a header line.
std::string encoded_words(std::string_view utf8);

// Free text (a subject, a message id list): unchanged when it is printable ASCII (tab allowed)
// without a run of text too long to fold, encoded words otherwise. Control characters are never written raw, so no value can end the
// header line early or start a field of its own.
std::string unstructured(std::string_view text);

// A display name as it stands before "<address>": bare for letters, digits, ".", "-" and "_";
// a quoted string for other printable ASCII; encoded words for anything else.
std::string display_name(std::string_view name);

// The value of Content-Disposition for an attachment file name: one quoted filename parameter,
// RFC 2231 continuations of quoted values when it is too long, or extended (percent-encoded
// UTF-8) continuations when it is not printable ASCII.
std::string attachment_disposition(std::string_view file_name);

// A media type: type "/" subtype with optional parameters (token or quoted-string values).
bool is_media_type(std::string_view text);

enum class TransferEncoding { SevenBit, QuotedPrintable, Base64 };
std::string_view to_text(TransferEncoding encoding);  // "7bit", "quoted-printable", "base64"

// Choice for a text or HTML body (as given, before line breaks are normalised).
TransferEncoding choose_text_encoding(std::string_view text);
// Choice for attachment bytes.
TransferEncoding choose_attachment_encoding(std::string_view bytes);

// Every line break (CRLF, lone LF, lone CR) as CRLF.
std::string normalize_crlf(std::string_view text);
// Lines of 76 characters, each ending in CRLF.
std::string base64_lines(std::string_view bytes);
// Quoted-printable of text whose line breaks are all CRLF; lines stay within 76 characters.
std::string quoted_printable(std::string_view crlf_text);

}  // namespace outgoing::wire
