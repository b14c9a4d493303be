// Charset decoding by WHATWG labels over glibc iconv, and the UTF-8 helpers everything else uses.
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/encoding/encoding.hpp"
#include "platform/mime/text.hpp"

namespace platform::mime {

using encoding::append_utf8;

namespace {

// Both views point at string literals, so they stay valid after any lookup that returns them.
struct LabelEntry {
  std::string_view label;
  std::string_view encoding;
};

// The label table of the WHATWG Encoding Standard, sorted by label for binary search.
constexpr auto kLabels = [] {
  // Labels must be lowercase, because encoding_for_label lowercases its key before comparing. The
  // encoding names must keep this exact spelling and case, since decode_encoding and iconv_name
  // compare them literally.
  auto t = std::to_array<LabelEntry>({
      {"866", "IBM866"},
      {"ansi_x3.4-1968", "windows-1252"},
      {"arabic", "ISO-8859-6"},
      {"ascii", "windows-1252"},
      {"asmo-708", "ISO-8859-6"},
      {"big5", "Big5"},
      {"big5-hkscs", "Big5"},
      {"chinese", "GBK"},
      {"cn-big5", "Big5"},
      {"cp1250", "windows-1250"},
      {"cp1251", "windows-1251"},
      {"cp1252", "windows-1252"},
      {"cp1253", "windows-1253"},
      {"cp1254", "windows-1254"},
      {"cp1255", "windows-1255"},
      {"cp1256", "windows-1256"},
      {"cp1257", "windows-1257"},
      {"cp1258", "windows-1258"},
      {"cp819", "windows-1252"},
      {"cp866", "IBM866"},
      {"csbig5", "Big5"},
      {"cseuckr", "EUC-KR"},
      {"cseucpkdfmtjapanese", "EUC-JP"},
      {"csgb2312", "GBK"},
      {"csibm866", "IBM866"},
      {"csiso2022jp", "ISO-2022-JP"},
      {"csiso2022kr", "replacement"},
      {"csiso58gb231280", "GBK"},
      {"csiso88596e", "ISO-8859-6"},
      {"csiso88596i", "ISO-8859-6"},
      {"csiso88598e", "ISO-8859-8"},
      {"csiso88598i", "ISO-8859-8-I"},
      {"csisolatin1", "windows-1252"},
      {"csisolatin2", "ISO-8859-2"},
      {"csisolatin3", "ISO-8859-3"},
      {"csisolatin4", "ISO-8859-4"},
      {"csisolatin5", "windows-1254"},
      {"csisolatin6", "ISO-8859-10"},
      {"csisolatin9", "ISO-8859-15"},
      {"csisolatinarabic", "ISO-8859-6"},
      {"csisolatincyrillic", "ISO-8859-5"},
      {"csisolatingreek", "ISO-8859-7"},
      {"csisolatinhebrew", "ISO-8859-8"},
      {"csksc56011987", "EUC-KR"},
      {"csmacintosh", "macintosh"},
      {"csshiftjis", "Shift_JIS"},
      {"csunicode", "UTF-16LE"},
      {"cyrillic", "ISO-8859-5"},
      {"dos-874", "windows-874"},
      {"ecma-114", "ISO-8859-6"},
      {"ecma-118", "ISO-8859-7"},
      {"elot_928", "ISO-8859-7"},
      {"euc-jp", "EUC-JP"},
      {"euc-kr", "EUC-KR"},
      {"gb18030", "gb18030"},
      {"gb2312", "GBK"},
      {"gb_2312", "GBK"},
      {"gb_2312-80", "GBK"},
      {"gbk", "GBK"},
      {"greek", "ISO-8859-7"},
      {"greek8", "ISO-8859-7"},
      {"hebrew", "ISO-8859-8"},
      {"hz-gb-2312", "replacement"},
      {"ibm819", "windows-1252"},
      {"ibm866", "IBM866"},
      {"iso-10646-ucs-2", "UTF-16LE"},
      {"iso-2022-cn", "replacement"},
      {"iso-2022-cn-ext", "replacement"},
      {"iso-2022-jp", "ISO-2022-JP"},
      {"iso-2022-kr", "replacement"},
      {"iso-8859-1", "windows-1252"},
      {"iso-8859-10", "ISO-8859-10"},
      {"iso-8859-11", "windows-874"},
      {"iso-8859-13", "ISO-8859-13"},
      {"iso-8859-14", "ISO-8859-14"},
      {"iso-8859-15", "ISO-8859-15"},
      {"iso-8859-16", "ISO-8859-16"},
      {"iso-8859-2", "ISO-8859-2"},
      {"iso-8859-3", "ISO-8859-3"},
      {"iso-8859-4", "ISO-8859-4"},
      {"iso-8859-5", "ISO-8859-5"},
      {"iso-8859-6", "ISO-8859-6"},
      {"iso-8859-6-e", "ISO-8859-6"},
      {"iso-8859-6-i", "ISO-8859-6"},
      {"iso-8859-7", "ISO-8859-7"},
      {"iso-8859-8", "ISO-8859-8"},
      {"iso-8859-8-e", "ISO-8859-8"},
      {"iso-8859-8-i", "ISO-8859-8-I"},
      {"iso-8859-9", "windows-1254"},
      {"iso-ir-100", "windows-1252"},
      {"iso-ir-101", "ISO-8859-2"},
      {"iso-ir-109", "ISO-8859-3"},
      {"iso-ir-110", "ISO-8859-4"},
      {"iso-ir-126", "ISO-8859-7"},
      {"iso-ir-127", "ISO-8859-6"},
      {"iso-ir-138", "ISO-8859-8"},
      {"iso-ir-144", "ISO-8859-5"},
      {"iso-ir-148", "windows-1254"},
      {"iso-ir-149", "EUC-KR"},
      {"iso-ir-157", "ISO-8859-10"},
      {"iso-ir-58", "GBK"},
      {"iso8859-1", "windows-1252"},
      {"iso8859-10", "ISO-8859-10"},
      {"iso8859-11", "windows-874"},
      {"iso8859-13", "ISO-8859-13"},
      {"iso8859-14", "ISO-8859-14"},
      {"iso8859-15", "ISO-8859-15"},
      {"iso8859-2", "ISO-8859-2"},
      {"iso8859-3", "ISO-8859-3"},
      {"iso8859-4", "ISO-8859-4"},
      {"iso8859-5", "ISO-8859-5"},
      {"iso8859-6", "ISO-8859-6"},
      {"iso8859-7", "ISO-8859-7"},
      {"iso8859-8", "ISO-8859-8"},
      {"iso8859-9", "windows-1254"},
      {"iso88591", "windows-1252"},
      {"iso885910", "ISO-8859-10"},
      {"iso885911", "windows-874"},
      {"iso885913", "ISO-8859-13"},
      {"iso885914", "ISO-8859-14"},
      {"iso885915", "ISO-8859-15"},
      {"iso88592", "ISO-8859-2"},
      {"iso88593", "ISO-8859-3"},
      {"iso88594", "ISO-8859-4"},
      {"iso88595", "ISO-8859-5"},
      {"iso88596", "ISO-8859-6"},
      {"iso88597", "ISO-8859-7"},
      {"iso88598", "ISO-8859-8"},
      {"iso88599", "windows-1254"},
      {"iso_8859-1", "windows-1252"},
      {"iso_8859-15", "ISO-8859-15"},
      {"iso_8859-1:1987", "windows-1252"},
      {"iso_8859-2", "ISO-8859-2"},
      {"iso_8859-2:1987", "ISO-8859-2"},
      {"iso_8859-3", "ISO-8859-3"},
      {"iso_8859-3:1988", "ISO-8859-3"},
      {"iso_8859-4", "ISO-8859-4"},
      {"iso_8859-4:1988", "ISO-8859-4"},
      {"iso_8859-5", "ISO-8859-5"},
      {"iso_8859-5:1988", "ISO-8859-5"},
      {"iso_8859-6", "ISO-8859-6"},
      {"iso_8859-6:1987", "ISO-8859-6"},
      {"iso_8859-7", "ISO-8859-7"},
      {"iso_8859-7:1987", "ISO-8859-7"},
      {"iso_8859-8", "ISO-8859-8"},
      {"iso_8859-8:1988", "ISO-8859-8"},
      {"iso_8859-9", "windows-1254"},
      {"iso_8859-9:1989", "windows-1254"},
      {"koi", "KOI8-R"},
      {"koi8", "KOI8-R"},
      {"koi8-r", "KOI8-R"},
      {"koi8-ru", "KOI8-U"},
      {"koi8-u", "KOI8-U"},
      {"koi8_r", "KOI8-R"},
      {"korean", "EUC-KR"},
      {"ks_c_5601-1987", "EUC-KR"},
      {"ks_c_5601-1989", "EUC-KR"},
      {"ksc5601", "EUC-KR"},
      {"ksc_5601", "EUC-KR"},
      {"l1", "windows-1252"},
      {"l2", "ISO-8859-2"},
      {"l3", "ISO-8859-3"},
      {"l4", "ISO-8859-4"},
      {"l5", "windows-1254"},
      {"l6", "ISO-8859-10"},
      {"l9", "ISO-8859-15"},
      {"latin1", "windows-1252"},
      {"latin2", "ISO-8859-2"},
      {"latin3", "ISO-8859-3"},
      {"latin4", "ISO-8859-4"},
      {"latin5", "windows-1254"},
      {"latin6", "ISO-8859-10"},
      {"logical", "ISO-8859-8-I"},
      {"mac", "macintosh"},
      {"macintosh", "macintosh"},
      {"ms932", "Shift_JIS"},
      {"ms_kanji", "Shift_JIS"},
      {"replacement", "replacement"},
      {"shift-jis", "Shift_JIS"},
      {"shift_jis", "Shift_JIS"},
      {"sjis", "Shift_JIS"},
      {"sun_eu_greek", "ISO-8859-7"},
      {"tis-620", "windows-874"},
      {"ucs-2", "UTF-16LE"},
      {"unicode", "UTF-16LE"},
      {"unicode-1-1-utf-8", "UTF-8"},
      {"unicode11utf8", "UTF-8"},
      {"unicode20utf8", "UTF-8"},
      {"unicodefeff", "UTF-16LE"},
      {"unicodefffe", "UTF-16BE"},
      {"us-ascii", "windows-1252"},
      {"utf-16", "UTF-16LE"},
      {"utf-16be", "UTF-16BE"},
      {"utf-16le", "UTF-16LE"},
      {"utf-8", "UTF-8"},
      {"utf8", "UTF-8"},
      {"visual", "ISO-8859-8"},
      {"windows-1250", "windows-1250"},
      {"windows-1251", "windows-1251"},
      {"windows-1252", "windows-1252"},
      {"windows-1253", "windows-1253"},
      {"windows-1254", "windows-1254"},
      {"windows-1255", "windows-1255"},
      {"windows-1256", "windows-1256"},
      {"windows-1257", "windows-1257"},
      {"windows-1258", "windows-1258"},
      {"windows-31j", "Shift_JIS"},
      {"windows-874", "windows-874"},
      {"windows-949", "EUC-KR"},
      {"x-cp1250", "windows-1250"},
      {"x-cp1251", "windows-1251"},
      {"x-cp1252", "windows-1252"},
      {"x-cp1253", "windows-1253"},
      {"x-cp1254", "windows-1254"},
      {"x-cp1255", "windows-1255"},
      {"x-cp1256", "windows-1256"},
      {"x-cp1257", "windows-1257"},
      {"x-cp1258", "windows-1258"},
      {"x-euc-jp", "EUC-JP"},
      {"x-gbk", "GBK"},
      {"x-mac-cyrillic", "x-mac-cyrillic"},
      {"x-mac-roman", "macintosh"},
      {"x-mac-ukrainian", "x-mac-cyrillic"},
      {"x-sjis", "Shift_JIS"},
      {"x-unicode20utf8", "UTF-8"},
      {"x-user-defined", "x-user-defined"},
      {"x-x-big5", "Big5"},
  });
  // Runs at compile time, as kLabels is constexpr, so a new row may be added anywhere. The order
  // is by character code, the same order the binary search uses: "iso_8859-15" comes before
  // "iso_8859-1:1987" because '5' sorts before ':'.
  std::sort(t.begin(), t.end(), [](const LabelEntry& a, const LabelEntry& b) { return a.label < b.label; });
  return t;
}();

// glibc's names for the encodings it decodes for us. Where WHATWG widened an encoding beyond
// its registered name (Shift_JIS, EUC-KR, Big5) the Microsoft or HKSCS superset is the match;
// GBK labels are read by the gb18030 decoder, as the WHATWG table says.
std::string_view iconv_name(std::string_view encoding) {
  // Encodings that decode_encoding handles itself (UTF-8, both UTF-16 forms, windows-1252,
  // replacement, x-user-defined) have no row here. ISO-8859-8-I shares the ISO-8859-8 decoder
  // because the two differ in text direction, not in how bytes map to characters.
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"IBM866", "IBM866"},
      {"ISO-8859-2", "ISO-8859-2"},
      {"ISO-8859-3", "ISO-8859-3"},
      {"ISO-8859-4", "ISO-8859-4"},
      {"ISO-8859-5", "ISO-8859-5"},
      {"ISO-8859-6", "ISO-8859-6"},
      {"ISO-8859-7", "ISO-8859-7"},
      {"ISO-8859-8", "ISO-8859-8"},
      {"ISO-8859-8-I", "ISO-8859-8"},
      {"ISO-8859-10", "ISO-8859-10"},
      {"ISO-8859-13", "ISO-8859-13"},
      {"ISO-8859-14", "ISO-8859-14"},
      {"ISO-8859-15", "ISO-8859-15"},
      {"ISO-8859-16", "ISO-8859-16"},
      {"KOI8-R", "KOI8-R"},
      {"KOI8-U", "KOI8-U"},
      {"macintosh", "MACINTOSH"},
      {"windows-874", "CP874"},
      {"windows-1250", "CP1250"},
      {"windows-1251", "CP1251"},
      {"windows-1253", "CP1253"},
      {"windows-1254", "CP1254"},
      {"windows-1255", "CP1255"},
      {"windows-1256", "CP1256"},
      {"windows-1257", "CP1257"},
      {"windows-1258", "CP1258"},
      {"x-mac-cyrillic", "MAC-CYRILLIC"},
      {"GBK", "GB18030"},
      {"gb18030", "GB18030"},
      {"Big5", "BIG5-HKSCS"},
      {"EUC-JP", "EUC-JP"},
      {"ISO-2022-JP", "ISO-2022-JP"},
      {"Shift_JIS", "CP932"},
      {"EUC-KR", "CP949"},
  };
  for (const auto& [name, iconv] : kNames)
    if (name == encoding) return iconv;
  // An empty name tells decode_with_iconv that there is no converter to open.
  return {};
}

// Characters for bytes 0x80 to 0x9F, indexed by byte minus 0x80: byte 0x93 is index 19, U+201C.
// The five unassigned bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control character of the
// same number, so no slot is empty.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// Every byte yields exactly one character, so this decoder has no error case. ASCII is copied,
// 0x80 to 0x9F goes through the table, and from 0xA0 up the byte value is the code point: 0xE9
// becomes U+00E9, written as C3 A9.
std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  // The loop variable has to be unsigned: with a signed char, bytes from 0x80 up would be negative
  // and pass the ASCII test.
  for (unsigned char c : bytes) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else if (c < 0xA0)
      append_utf8(out, kWindows1252High[c - 0x80]);
    else
      append_utf8(out, c);
  }
  return out;
}

// The WHATWG UTF-16 decoder: a lead surrogate without its trail is one U+FFFD and the unit after
// it is read on its own; a lone trail surrogate and an odd last byte are U+FFFD too.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  // Joins the two bytes at i into one code unit; the caller must ensure that i + 1 is in range.
  // Bytes 3D D8 read as little endian give 0xD83D.
  auto unit = [&](std::size_t i) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  // A lead surrogate waiting for its trail. It is held across one iteration at most, since the
  // next unit either completes it or turns it into U+FFFD.
  std::optional<char16_t> lead;
  std::size_t i = 0;
  // The bound keeps unit() inside the input and leaves i on the last byte when the length is odd,
  // which the check after the loop relies on.
  for (; i + 1 < bytes.size(); i += 2) {
    char16_t u = unit(i);
    bool is_lead = u >= 0xD800 && u <= 0xDBFF, is_trail = u >= 0xDC00 && u <= 0xDFFF;
    if (lead) {
      char16_t first = *lead;
      lead.reset();
      if (is_trail) {
        // Each surrogate carries ten bits. For D83D DE00, 0x3D shifted left by 10 is 0xF400 and
        // the trail adds 0x200, so the sum with 0x10000 is U+1F600.
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (u - 0xDC00));
        continue;
      }
      // No continue here: the current unit did not complete the pair and is still to be read. D83D
      // 0041 therefore gives U+FFFD and then "A", and a second lead in a row starts a new pair.
      append_replacement(out);
    }
    if (is_lead)
      lead = u;
    else if (is_trail)
      append_replacement(out);
    else
      append_utf8(out, u);
  }
  // A pending lead and an odd last byte together still give a single U+FFFD.
  if (lead || i < bytes.size()) append_replacement(out);
  return out;
}

// Converts in rounds of one buffer. iconv advances in and in_left itself; when it stops early,
// errno tells whether to empty the buffer, replace a bad byte and carry on, or finish because the
// input was cut short. Bad input never makes the function fail, it only leaves replacement
// characters in the result.
std::string decode_with_iconv(std::string_view bytes, std::string_view encoding) {
  std::string_view name = iconv_name(encoding);
  // (iconv_t)-1 is how iconv_open reports a failure.
  const auto failed = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  iconv_t cd = name.empty() ? failed : iconv_open("UTF-8", std::string(name).c_str());
  // Without a converter, because the name is unknown or glibc cannot load it, the bytes are read
  // as UTF-8 rather than lost.
  if (cd == failed) return utf8_lossy(bytes);
  // windows-125x bytes that glibc leaves unmapped are C1 controls in the WHATWG indexes.
  const bool c1_holes = encoding.starts_with("windows-");
  // The WHATWG gb18030 decoder (which also reads every GBK label) takes a lone 0x80 for the euro
  // sign, as Windows code page 936 does; glibc's GB18030 has no single-byte 0x80.
  const bool euro_80 = encoding == "GBK" || encoding == "gb18030";
  std::string out;
  out.reserve(bytes.size() * 2 + 16);
  char buffer[8192];
  // iconv's signature asks for a non-const pointer, though it only reads the input.
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    // Done before looking at rc, because whatever was converted ahead of an error is valid output
    // and the next round reuses the buffer.
    out.append(buffer, static_cast<size_t>(dst - buffer));
    // Anything but -1 means the whole input was consumed.
    if (rc != static_cast<size_t>(-1)) break;
    // Only the output buffer was full. The next round resumes at in with an empty buffer.
    if (errno == E2BIG) continue;
    // glibc waits for a fourth byte before it checks the third of a four-byte gb18030 sequence,
    // so a start that the third byte already breaks is reported as cut short at the end; the
    // WHATWG decoder drops only the first byte and reads the other two again.
    const bool broken_at_third =
        euro_80 && errno == EINVAL && in_left == 3 &&
        (static_cast<unsigned char>(in[2]) < 0x81 || static_cast<unsigned char>(in[2]) == 0xFF);
    if (errno == EILSEQ || broken_at_third) {
      // After an error iconv leaves in at the start of the sequence it refused, so this is that
      // sequence's first byte.
      auto c = static_cast<unsigned char>(*in);
      // A refused 0x81 in a windows- encoding becomes U+0081, while a refused byte from 0xA0 up is
      // a real gap and falls through to U+FFFD.
      if (c1_holes && c >= 0x80 && c < 0xA0)
        append_utf8(out, c);
      else if (euro_80 && c == 0x80)
        append_utf8(out, 0x20AC);
      else
        append_replacement(out);
      // Skips one byte only, so that valid characters right behind a bad byte survive. It also
      // guarantees progress, since each error shortens the input.
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    // EINVAL: the input ends inside a sequence.
    append_replacement(out);
    break;
  }
  char* dst = buffer;
  size_t dst_left = sizeof buffer;
  // A null input with a real output buffer flushes the converter. Some decoders hold back a letter
  // until they know whether a combining mark follows, and without this call a last letter held
  // that way would be missing.
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buffer, static_cast<size_t>(dst - buffer));
  iconv_close(cd);
  return out;
}

}  // namespace

// Turns a label from outside into the encoding name the decoders expect: "Latin1" is looked up as
// "latin1" and gives windows-1252. An unknown label is nullopt, and the fallback is left to the
// caller.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  std::string key = ascii_lower(trim_ascii(label));
  auto it = std::lower_bound(kLabels.begin(), kLabels.end(), key,
                             [](const LabelEntry& e, const std::string& k) { return e.label < k; });
  // lower_bound returns the first label not less than the key, which need not be equal. "latin7"
  // lands on "logical" and is turned down here.
  if (it == kLabels.end() || it->label != key) return std::nullopt;
  // Points into the static table and not into key, so it outlives this call.
  return it->encoding;
}

// Expects an encoding name as returned by encoding_for_label or bom_encoding, not a label. A raw
// label such as "latin1" matches nothing here or in iconv_name, and the bytes would be read as
// UTF-8.
std::string decode_encoding(std::string_view bytes, std::string_view encoding) {
  if (encoding == "UTF-8") return utf8_lossy(bytes);
  if (encoding == "windows-1252") return decode_windows_1252(bytes);
  // Input of any length above zero becomes one U+FFFD. Labels such as "iso-2022-kr" and
  // "hz-gb-2312" lead here, so their content is deliberately not decoded.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (encoding == "x-user-defined") {
    std::string out;
    // High bytes move into the private use area, 0x80 to U+F780 and 0xFF to U+F7FF, so each
    // original byte can be recovered from the text.
    for (unsigned char c : bytes) append_utf8(out, c < 0x80 ? c : 0xF780 + c - 0x80);
    return out;
  }
  // A byte order mark is not removed by the UTF-16 decoder; it would come out as U+FEFF at the
  // start of the text.
  if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
  if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
  return decode_with_iconv(bytes, encoding);
}

// Returns the type unchanged when both sides of the first slash are non-empty runs of token
// characters, and the generic binary type otherwise. "image/" fails because its second half is
// empty.
std::string data_url_type(std::string_view type) {
  std::size_t slash = type.find('/');
  auto token = [](std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), platform::encoding::is_mime_token_char);
  };
  // The missing slash is tested first: npos + 1 wraps to 0, and the second substr would then take
  // the whole string.
  if (slash == std::string_view::npos || !token(type.substr(0, slash)) || !token(type.substr(slash + 1)))
    return "application/octet-stream";
  return std::string(type);
}

// Only names the encoding; the mark stays in bytes, three bytes long for UTF-8 and two for UTF-16.
// Input shorter than a mark does not match it, so a lone 0xFF gives nullopt.
std::optional<std::string_view> bom_encoding(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return "UTF-8";
  if (bytes.starts_with("\xFF\xFE")) return "UTF-16LE";
  if (bytes.starts_with("\xFE\xFF")) return "UTF-16BE";
  return std::nullopt;
}

// A missing label and an unknown one are treated alike, as UTF-8. Byte order marks are not
// consulted here, so a caller that wants them to override the label has to ask bom_encoding
// itself.
std::string decode_charset(std::string_view bytes, std::optional<std::string_view> label) {
  std::optional<std::string_view> encoding = label ? encoding_for_label(*label) : std::nullopt;
  return decode_encoding(bytes, encoding.value_or("UTF-8"));
}

}  // namespace platform::mime
