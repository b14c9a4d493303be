// The pure rules of the logo look-ups: domains, icon links and scores, image sniffing, the
// address guard, SVG sanitising and DNS answer parsing.
#include <gtest/gtest.h>

#include <string>

#include "logos/logos.hpp"
#include "platform/dns/dns.hpp"

namespace {

// A domain is accepted only after outer spaces and trailing dots are taken off and letters are
// lowered. What is left must have at least two labels, with no empty label, leading hyphen,
// underscore, inner space or slash. Failure is nullopt, not an empty string.
TEST(LogoRules, NormalizeDomain) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The row with the NUL byte passes its length of 12 explicitly (3 + 1 + 8), as a plain literal
  // would end at the NUL and test "exa" instead. The long rows fix the limit at 253 bytes, counted
  // after the trailing dot is gone. Their 249-byte label passes, so the 63-byte label limit of DNS
  // is not applied here; valid_query_name applies it further down.
  const Case cases[] = {
      {"  News.Example.COM.. ", "news.example.com"},
      {"example.com", "example.com"},
      {"a..example.com", std::nullopt},
      {"-example.com", std::nullopt},
      {".example.com", std::nullopt},
      {"localhost", std::nullopt},
      {"", std::nullopt},
      {"...", std::nullopt},
      {"exa mple.com", std::nullopt},
      {"ex_ample.com", std::nullopt},
      {"example.com/../x", std::nullopt},
      {std::string("exa\0mple.com", 12), std::nullopt},
      {std::string(250, 'a') + ".com", std::nullopt},                  // 254 bytes
      {std::string(249, 'a') + ".co", std::string(249, 'a') + ".co"},  // 252
      {std::string(249, 'a') + ".co.", std::string(249, 'a') + ".co"},
  };
  for (const auto& c : cases) EXPECT_EQ(logos::normalize_domain(c.in), c.out) << c.in;
  EXPECT_TRUE(logos::normalize_domain(std::string(249, 'a') + ".abc"));  // exactly 253
}

TEST(LogoRules, ConsumerDomains) {
  // Matching goes by whole labels: subdomains count, and so do the same names under other
  // suffixes, even the made-up eu.yahoo.example.
  for (const char* d : {"gmail.com", "mail.gmail.com", "googlemail.com", "hotmail.de", "outlook.jp", "live.nl",
                        "yahoo.co.uk", "eu.yahoo.example", "icloud.com", "gmx.at", "aol.com", "web.de"})
    EXPECT_TRUE(logos::is_consumer_domain(d)) << d;
  // gmailer.com and mygmx.com merely begin or end with a known name, so a plain prefix or suffix
  // comparison would wrongly accept them.
  for (const char* d : {"example.com", "news.example.co.uk", "gmailer.com", "mygmx.com", "shop.example.test"})
    EXPECT_FALSE(logos::is_consumer_domain(d)) << d;
}

TEST(LogoRules, IconSize) {
  struct Case {
    const char* token;
    std::optional<std::uint32_t> width;
  };
  // Only the number before the "x" is read, and one leading plus is tolerated. 4294967295 is the
  // largest 32-bit value; one more gives nullopt instead of wrapping round to 0, which would pass
  // for a real width.
  const Case cases[] = {{"32x32", 32},
                        {"180x180", 180},
                        {"+48x48", 48},
                        {"16", 16},
                        {"any", std::nullopt},
                        {"x16", std::nullopt},
                        {"+", std::nullopt},
                        {"-", std::nullopt},
                        {"-16x16", std::nullopt},
                        {"4294967295x1", 4294967295u},
                        {"4294967296x1", std::nullopt},
                        {"1 6x16", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(logos::parse_icon_size(c.token), c.width) << c.token;
}

TEST(LogoRules, HtmlAttr) {
  struct Case {
    const char* tag;
    const char* name;
    std::optional<std::string> value;
  };
  // Names match in either letter case and as whole words, so neither data-rel nor relative answers
  // for rel. Two outcomes must stay apart: a bare attribute or an unclosed quote gives nullopt,
  // while an empty quoted value gives an empty string. An unquoted value ends at white space or at
  // the closing bracket, as the x.ico row shows.
  const Case cases[] = {
      {"<link rel=\"icon\" href=\"/A.png\">", "href", "/A.png"},
      {"<link REL='Shortcut Icon'>", "rel", "Shortcut Icon"},
      {"<link rel = icon href=/x.ico>", "rel", "icon"},
      {"<link rel=icon href=/x.ico>", "href", "/x.ico"},
      {"<link data-rel=\"x\" rel=\"icon\">", "rel", "icon"},
      {"<link data-rel=\"x\">", "rel", std::nullopt},
      {"<link href=\"/never-closed>", "href", std::nullopt},
      {"<link relative rel=icon>", "rel", "icon"},
      {"<link\trel\n=\n\"icon\">", "rel", "icon"},
      {"<link rel>", "rel", std::nullopt},
      {"<link rel=\"\">", "rel", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(logos::html_attr(c.tag, c.name), c.value) << c.tag;
}

TEST(LogoRules, IconCandidatesScoredBestFirst) {
  // The page mixes icons that count with links that must drop out: the mask icon, the style sheet
  // and the link whose href quote never closes. The upper-case LINK tag must still be recognised,
  // while the case of its URL must survive.
  const std::string page =
      "<html><head>"
      "<link rel=\"icon\" sizes=\"16x16\" href=\"/i16.png\">"
      "<link rel=\"icon\" sizes=\"32x32\" href=\"/i32.png\">"
      "<link rel=\"mask-icon\" href=\"/mask.svg\">"
      "<LINK REL=\"apple-touch-icon\" SIZES=\"180x180\" HREF=\"Touch.PNG\">"
      "<link rel=\"icon\" type=\"image/svg+xml\" href=\"/vector\">"
      "<link rel=\"icon\" href=\"/Logo.SVG\">"
      "<link rel=\"stylesheet\" href=\"/s.css\">"
      "<link rel=\"icon\" href=\"/unclosed.png>"
      "</head></html>";
  auto urls = logos::icon_candidates(page, "https://www.example.test/dir/page");
  // A touch icon scores 10000 plus its width, here 10000 + 180; an SVG scores 5000, and other
  // icons score their width, 32 and 16 here. The two SVG icons tie and stay in page order, so the
  // sort must be stable. Touch.PNG has no leading slash and therefore resolves against /dir/, not
  // against the root.
  std::vector<std::string> want = {
      "https://www.example.test/dir/Touch.PNG",  // 10180
      "https://www.example.test/vector",         // 5000, type
      "https://www.example.test/Logo.SVG",       // 5000, path
      "https://www.example.test/i32.png",       "https://www.example.test/i16.png",
  };
  EXPECT_EQ(urls, want);
}

TEST(LogoRules, IconCandidatesEdgeShapes) {
  // No sizes: width 16; an SVG apple-touch icon scores as a touch icon; "any" gives no width.
  auto urls = logos::icon_candidates(
      "<link rel=icon href=a.png sizes=any><link rel=apple-touch-icon type=image/svg+xml href=t.svg>"
      "<link rel='icon' sizes='48x48 96x96' href='big.png'><link rel=icon>",
      "https://example.test/");
  // The touch icon leads although it is an SVG. big.png beats a.png whichever of its two sizes is
  // taken, since 48 and 96 both exceed the default of 16. The last link has no href and yields
  // nothing.
  std::vector<std::string> want = {"https://example.test/t.svg", "https://example.test/big.png",
                                   "https://example.test/a.png"};
  EXPECT_EQ(urls, want);
  // Hostile shapes end quickly and find nothing: links that never close, attributes repeated.
  std::string flood;
  // This makes 50000 × 14 = 700,000 bytes without one closing bracket. A scanner that searched to
  // the end of the page again for each tag would need quadratic time. No time limit is asserted,
  // so such a change would show up as a slow test rather than a failed one.
  for (int i = 0; i < 50000; ++i) flood += "<link rel rel ";
  EXPECT_TRUE(logos::icon_candidates(flood, "https://example.test/").empty());
  EXPECT_TRUE(logos::icon_candidates(std::string(200000, '<'), "https://example.test/").empty());
}

TEST(LogoRules, SniffImageTypes) {
  struct Case {
    std::string bytes;
    std::optional<std::string> type;
  };
  // Signatures that contain NUL bytes are built with explicit lengths, or they would be cut short.
  // A PNG needs its full 8-byte signature, so 7 bytes of it give nullopt. SVG has no signature:
  // its tag is looked for in either case, past an XML declaration, but only near the start, and a
  // tag that begins at byte 2048 is no longer found.
  const Case cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8) + "rest", "image/png"},
      {std::string("\x89PNG\r\n\x1a", 7), std::nullopt},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {std::string("\0\0\1\0\1\0", 6), "image/x-icon"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("RIFF\x10\0\0\0WEBP", 12), std::nullopt},  // 12 bytes: not more than 12
      {"<?xml version=\"1.0\"?><SVG xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"<!doctype html><html><body>Not found</body></html>", std::nullopt},
      {std::string(2048, ' ') + "<svg>", std::nullopt},
      {"ab", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(logos::sniff_image_type(c.bytes), c.type) << c.bytes;
}

TEST(LogoRules, DataUrl) {
  // The inputs cover the base64 padding: one leftover byte ends in two equals signs, two leftover
  // bytes in one, and none needs no padding. In the last case "foo" fills the group Zm9v and the
  // byte 0xFF becomes "/w==", which also fixes the standard alphabet with its slash and the
  // handling of bytes above 0x7F as unsigned.
  EXPECT_EQ(logos::data_url("image/png", ""), "data:image/png;base64,");
  EXPECT_EQ(logos::data_url("image/png", "f"), "data:image/png;base64,Zg==");
  EXPECT_EQ(logos::data_url("image/png", "fo"), "data:image/png;base64,Zm8=");
  EXPECT_EQ(logos::data_url("image/png", "foo\xff"), "data:image/png;base64,Zm9v/w==");
}

// Every address is judged twice, first by the default rule and then with loopback allowed. The two
// columns differ only for addresses that are loopback or carry a loopback IPv4 address; private,
// link-local and multicast ones stay refused in both.
TEST(LogoRules, AddressGuard) {
  struct Case {
    const char* address;
    bool public_;
    bool with_loopback;
  };
  const Case cases[] = {
      {"93.184.216.34", true, true},
      {"8.8.8.8", true, true},
      {"2606:2800:220:1:248:1893:25c8:1946", true, true},
      {"127.0.0.1", false, true},
      {"127.255.1.2", false, true},
      {"::1", false, true},
      {"0.0.0.0", false, false},
      {"::", false, false},
      {"10.1.2.3", false, false},
      {"172.16.0.1", false, false},
      {"172.31.255.255", false, false},
      {"172.32.0.1", true, true},
      {"192.168.1.1", false, false},
      {"100.64.0.1", false, false},
      {"169.254.169.254", false, false},
      {"224.0.0.251", false, false},
      {"255.255.255.255", false, false},
      {"fe80::1", false, false},
      {"fc00::1", false, false},
      {"fd12:3456::1", false, false},
      {"ff02::1", false, false},
      {"::ffff:127.0.0.1", false, true},
      {"::ffff:10.0.0.1", false, false},
      {"::ffff:169.254.169.254", false, false},
      {"::ffff:93.184.216.34", true, true},
      {"::127.0.0.1", false, true},
      {"64:ff9b::192.168.0.1", false, false},
      {"64:ff9b::8.8.8.8", true, true},
      // IPv4 blocks of the special-purpose registry that are not globally reachable, and the
      // reachable ones inside them.
      {"192.0.0.1", false, false},
      {"192.0.0.170", false, false},
      {"192.0.0.9", true, true},
      {"192.0.0.10", true, true},
      {"192.0.2.1", false, false},
      {"192.88.99.1", false, false},
      {"198.18.0.1", false, false},
      {"198.19.255.255", false, false},
      {"198.20.0.1", true, true},
      {"198.51.100.7", false, false},
      {"203.0.113.9", false, false},
      {"192.31.196.1", true, true},
      // IPv6 forms that carry an IPv4 address are judged by it.
      {"::ffff:0:a00:1", false, false},      // IPv4-translated 10.0.0.1
      {"::ffff:0:808:808", true, true},      // IPv4-translated 8.8.8.8
      {"::ffff:0:7f00:1", false, true},      // IPv4-translated 127.0.0.1
      {"64:ff9b:1::808:808", false, false},  // local-use translation, whatever it carries
      {"64:ff9b:1:ffff::1", false, false},
      {"2002:c0a8:101::1", false, false},           // 6to4 of 192.168.1.1
      {"2002:a9fe:a9fe::1", false, false},          // 6to4 of 169.254.169.254
      {"2002:c612::1", false, false},               // 6to4 of 198.18.0.0
      {"2002:7f00:1::1", false, true},              // 6to4 of 127.0.0.1
      {"2002:808:808::1", true, true},              // 6to4 of 8.8.8.8
      {"2001:0:808:808::fefd:fcfb", true, true},    // Teredo: server 8.8.8.8, client 1.2.3.4
      {"2001:0:808:808::f5ff:fffe", false, false},  // Teredo: client 10.0.0.1
      {"2001:0:a00:1::fefd:fcfb", false, false},    // Teredo: server 10.0.0.1
      {"2001:0:7f00:1::fefd:fcfb", false, true},    // Teredo: server 127.0.0.1
      // IPv6 blocks that are not globally reachable, and the reachable ones inside them.
      {"100::1", false, false},
      {"2001:2::1", false, false},
      {"2001:10::1", false, false},
      {"2001:1::4", false, false},
      {"2001:1::1", true, true},
      {"2001:4:112::1", true, true},
      {"2001:20::1", true, true},
      {"2001:db8::1", false, false},
      {"3fff::1", false, false},
      {"5f00::1", false, false},
      {"fec0::1", false, false},
      {"4000::1", false, false},
      {"2620:4f:8000::1", true, true},
      {"localhost", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logos::public_address_text(c.address), c.public_) << c.address;
    // Allowing loopback may only add addresses: no row is true in the first column and false in
    // this one.
    EXPECT_EQ(logos::public_address_text(c.address, true), c.with_loopback) << c.address << " (loopback allowed)";
  }
}

TEST(LogoRules, SanitizedSvgKeepsTheDrawing) {
  // The input uses just what a plain logo needs: gradients, references to ids within the document
  // and an escaped ampersand. The second argument is the size limit in bytes.
  auto out = logos::sanitize_svg(
      "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "viewBox=\"0 0 10 10\" version=\"1.2\" baseProfile=\"tiny-ps\"><title>Brand &amp; Co</title>"
      "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#fff\"/></linearGradient></defs>"
      "<rect width=\"10\" height=\"10\" fill=\"url(#g)\"/><use xlink:href=\"#g\"/></svg>",
      32768);
  ASSERT_TRUE(out);
  // The comparison is exact, so it also fixes how the result is written: the XML declaration is
  // dropped, attributes keep their order, empty elements close themselves, and the ampersand in
  // the title is escaped again.
  EXPECT_EQ(
      *out,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 10 10\" "
      "version=\"1.2\" baseProfile=\"tiny-ps\"><title>Brand &amp; Co</title><defs><linearGradient id=\"g\">"
      "<stop offset=\"0\" stop-color=\"#fff\"/></linearGradient></defs><rect width=\"10\" height=\"10\" "
      "fill=\"url(#g)\"/><use xlink:href=\"#g\"/></svg>");
}

TEST(LogoRules, HostileSvgIsReducedToAStaticImage) {
  // Scripts, event handlers, outside references, animation, entities, processing instructions and
  // foreign elements appear together in one drawing. The numbers in the alert calls tell where a
  // surviving one came from.
  const std::string hostile =
      "<!DOCTYPE svg [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" onload=\"alert(1)\">"
      "<script>alert(2)</script><script xlink:href=\"https://evil.test/x.js\"/>"
      "<foreignObject><iframe xmlns=\"http://www.w3.org/1999/xhtml\" src=\"https://evil.test\"/></foreignObject>"
      "<image href=\"https://evil.test/track.png\"/>"
      "<a href=\"javascript:alert(3)\"><circle r=\"1\" OnClick=\"alert(4)\"/></a>"
      "<use href=\"https://evil.test/s.svg#x\"/><rect fill=\"url(https://evil.test/p)\" style=\"fill:url( "
      "'http://e')\"/>"
      "<style>@import url(https://evil.test/a.css);</style><style>rect{fill:red}</style>"
      "<animate attributeName=\"href\" to=\"javascript:alert(5)\"/><set attributeName=\"onclick\"/>"
      "<text>&x;</text><?xml-stylesheet href=\"https://evil.test/b.css\"?><!-- c -->"
      "<other:thing xmlns:other=\"urn:x\"/></svg>";
  auto out = logos::sanitize_svg(hostile, 32768);
  // Unwanted parts are removed one by one; they do not cause the whole picture to be refused.
  ASSERT_TRUE(out);
  // The search is by plain substring and letter case matters, which is why both onclick and
  // OnClick are listed. "alert" alone covers the five numbered calls.
  for (const char* banned : {"script", "alert", "evil", "iframe", "foreignObject", "image", "onload", "onclick",
                             "OnClick", "javascript", "animate", "<set", "import", "passwd", "stylesheet", "other"})
    EXPECT_EQ(out->find(banned), std::string::npos) << banned << " in " << *out;
  // The link element becomes a plain group, so its child is still drawn, and the circle loses its
  // handler but keeps its radius.
  EXPECT_NE(out->find("<g><circle r=\"1\"/></g>"), std::string::npos) << *out;
  // Style sheets are judged one at a time: the one with the import rule goes, the harmless one
  // stays.
  EXPECT_NE(out->find("<style>rect{fill:red}</style>"), std::string::npos) << *out;
}

TEST(LogoRules, SvgThatCannotBeKept) {
  // An svg element further down does not help: the root itself must be svg. The next two lines
  // require the SVG namespace and well-formed XML.
  EXPECT_FALSE(logos::sanitize_svg("<html><svg xmlns=\"http://www.w3.org/2000/svg\"/></html>", 32768));
  EXPECT_FALSE(logos::sanitize_svg("<svg>no namespace</svg>", 32768));
  EXPECT_FALSE(logos::sanitize_svg("<svg xmlns=\"http://www.w3.org/2000/svg\"><g></svg>", 32768));
  // The limit applies to the input as given, so 40,000 trailing spaces are enough to refuse a tiny
  // drawing.
  EXPECT_FALSE(logos::sanitize_svg("<svg xmlns=\"http://www.w3.org/2000/svg\"/>" + std::string(40000, ' '), 32768));
  // Entity growth and deep nesting stop at the parser's own limits.
  std::string laughs = "<!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaa\">";
  // Each entity repeats the one before it ten times. As a holds 10 characters, b stands for 100,
  // and k, the eleventh, for 10 to the power of 11, so a full expansion could not fit in memory.
  for (char c = 'b'; c <= 'k'; ++c) {
    laughs += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(c - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><svg xmlns=\"http://www.w3.org/2000/svg\"><text>&k;</text></svg>";
  auto out = logos::sanitize_svg(laughs, 32768);
  // Refusal and a short result are both accepted, because the parser decides which of them
  // happens; only growth is ruled out.
  if (out) {
    EXPECT_LT(out->size(), 1000u);
  }
  std::string deep = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
  for (int i = 0; i < 5000; ++i) deep += "<g>";
  for (int i = 0; i < 5000; ++i) deep += "</g>";
  deep += "</svg>";
  // The text is 40 + 15,000 + 20,000 + 6 = 35,046 bytes, above the 32,768 used elsewhere. The
  // larger limit makes sure that nesting is what gets tested, not size.
  auto nested = logos::sanitize_svg(deep, 262144);
  if (nested) {
    EXPECT_LE(nested->size(), deep.size());
  }
}

TEST(LogoRules, TxtAnswers) {
  // id, flags, 1 question, 2 answers; question default._bimi.a.b TXT IN; answers by pointer.
  std::string m("\x12\x34\x81\x80\x00\x01\x00\x02\x00\x00\x00\x00", 12);
  // The literals are split because a hex escape takes in as many hex digits as follow:
  // "\x07default" would read the "de" as part of the number. The name takes 8 + 6 + 2 + 2 + 1 = 19
  // bytes, followed by type 16 (TXT) and class 1 (IN).
  m += std::string(
           "\x07"
           "default\x05_bimi\x01"
           "a\x01"
           "b\x00",
           19) +
       std::string("\x00\x10\x00\x01", 4);
  // Appends one answer record. Its name is the pointer C0 0C, meaning offset 12, where the
  // question's name begins right after the header. Then come the type, class 1, a lifetime of 60
  // seconds and the data length, high byte first.
  auto rr = [&](std::string rdata, char type = 16) {
    m += std::string("\xC0\x0C\x00", 3) + type + std::string("\x00\x01\x00\x00\x00\x3C", 6);
    m += static_cast<char>(rdata.size() >> 8);
    m += static_cast<char>(rdata.size() & 0xFF);
    m += rdata;
  };
  // One record may hold several character strings, which are joined with nothing between them: 7
  // bytes and 2 bytes give "v=BIMI1; ". The next record starts with an empty string, which adds
  // nothing to "l=x".
  rr(std::string("\x07v=BIMI1\x02; ", 11));
  rr(std::string("\x00\x03l=x", 5));
  auto span = [](const std::string& s) {
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  auto records = platform::dns::parse_txt_answer(span(m));
  ASSERT_TRUE(records) << records.error();
  EXPECT_EQ(*records, (std::vector<std::string>{"v=BIMI1; ", "l=x"}));
  // A character string longer than its record, and every cut of the message, fail cleanly.
  std::string bad = m;
  // The fourth byte from the end is the length 3 in front of "l=x". Set to 9, it claims more bytes
  // than the record has left.
  bad[bad.size() - 4] = '\x09';
  EXPECT_FALSE(platform::dns::parse_txt_answer(span(bad)));
  // The results are discarded; the loop only proves that a message cut at any point returns to the
  // caller. The temporary string lives to the end of the statement, so the span stays valid during
  // the call.
  for (std::size_t n = 0; n < m.size(); ++n) (void)platform::dns::parse_txt_answer(span(m.substr(0, n)));
  // A label may have 63 bytes at most, so 64 fail. An empty label between two dots fails as well.
  EXPECT_FALSE(platform::dns::valid_query_name("default._bimi." + std::string(64, 'a') + ".com."));
  EXPECT_FALSE(platform::dns::valid_query_name("default._bimi.a..com."));
  EXPECT_TRUE(platform::dns::valid_query_name("default._bimi.example.com."));
}

}  // namespace
