// The logo look-ups on the wire, all on loopback: a DNS server of the test's own answers the BIMI
// records, and an HTTPS fake plays every web site (curl sends each connection to it).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "logos/logos.hpp"
#include "peers/dns_fake.hpp"
#include "peers/site_fake.hpp"
#include "platform/dns/dns.hpp"
#include "platform/runtime/runtime.hpp"

namespace fs = std::filesystem;
using platform::runtime::Runtime;
using platform::runtime::Task;

namespace {

// Lacks the xmlns:xlink declaration that kClean has, so a payload equal to kClean shows that the
// logo was rebuilt and not passed through.
const std::string kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\"><rect width=\"1\" height=\"1\"/></svg>";
// kSvg as it is answered: rebuilt by the sanitiser.
const std::string kClean =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 1 1\">"
    "<rect width=\"1\" height=\"1\"/></svg>";
// The eight-byte PNG signature and some filler. It is no decodable picture, yet the tests expect
// it to be accepted as image/png and returned byte for byte.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png-data";

// Collects six bits per character and emits a byte whenever eight are pending. For "b2xk" the
// values are 27, 54, 49 and 36: after two characters v is 1782 with 12 bits pending, and 1782 >> 4
// is 111, 'o'. The rest gives 'l' and 'd', so the result is "old".
std::string decode64(std::string_view s) {
  static const std::string a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : s) {
    auto p = a.find(c);
    // The '=' padding is not in the alphabet, so it ends the decoding; leftover bits are dropped.
    // Any other foreign character also cuts the result short without an error.
    if (p == std::string::npos) break;
    // v is not reset between bytes. Being unsigned, it simply loses its oldest bits at the top,
    // and at most 12 low bits are still needed at this point.
    v = (v << 6) | static_cast<unsigned>(p);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return out;
}

// The bytes of a data: URL.
std::string payload(const std::string& url) { return decode64(url.substr(url.find(',') + 1)); }

// The HTTPS fake is shared by the whole suite, while googletest builds a new fixture object, and
// with it a new DNS fake and cache directory, for each test. Tests register records and routes,
// create a Logos with make() and drive its coroutines with run().
class Lookup : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    site_ = new peers::SiteFake({"example.test", "www.example.test", "logo.example.test", "brand.test",
                                 "www.brand.test", "yahoo.test", "gmail.test"});
  }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }
  // Routes and recorded requests would otherwise carry over from the test before, and the exact
  // request lists and the zero connection count expected below would not hold.
  void SetUp() override { site_->clear(); }

  // Each call gives an instance with nothing in memory but the same cache directory as the others
  // of this test. A test about the memory cache must therefore keep one instance, and a test about
  // the disk cache must make a new one.
  std::shared_ptr<logos::Logos> make(bool allow_loopback = true) {
    logos::Options o;
    o.cache_dir = cache_.path() / "logos";
    o.allow_loopback = allow_loopback;
    o.dns_server = std::make_pair(std::string("127.0.0.1"), dns_.port());
    o.extra_roots_pem = site_->ca_pem();
    o.connect_to = {site_->connect_all()};
    o.timeout = std::chrono::seconds(8);
    return logos::Logos::create(Runtime::shared().executor(), std::move(o));
  }

  // Starts the coroutine on the shared runtime and blocks the calling thread until it is done; an
  // exception thrown inside comes out of get(). Call it from the test thread, not from a coroutine
  // on that runtime, which would block a thread the task may need.
  template <class T>
  T run(Task<T> task) {
    return boost::asio::co_spawn(Runtime::shared().executor(), std::move(task), boost::asio::use_future).get();
  }

  // One call adds one TXT record made of the given strings. Calling it again for the same name
  // adds a further record and keeps the earlier one.
  void bimi(const std::string& name, std::vector<std::string> strings) {
    dns_.txt("default._bimi." + name, std::move(strings));
  }
  void serve(const std::string& key, std::string body, int status = 200,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    site_->route(key, {status, std::move(body), std::move(headers)});
  }

  static peers::SiteFake* site_;
  // New for each test, so the question counts start at zero.
  peers::DnsFake dns_;
  peers::TempDir cache_{"larkpost-logos"};
};

peers::SiteFake* Lookup::site_ = nullptr;

// ---- the resolver ----

TEST_F(Lookup, ResolverReadsTxtRecordsFromTheConfiguredServer) {
  // Two strings of one record: the resolver must join them with nothing in between, giving "v=spf1
  // -all". The next call adds a second record under the same name.
  dns_.txt("default._bimi.example.test", {"v=spf1 ", "-all"});
  dns_.txt("default._bimi.example.test", {"v=BIMI1;"});
  // An address record under the same name must not show up among the TXT results.
  dns_.a("default._bimi.example.test", "192.0.2.1");
  dns_.a("only-a.example.test", "192.0.2.1");
  auto resolver = platform::dns::Resolver::with_server("127.0.0.1", dns_.port());
  ASSERT_TRUE(resolver) << resolver.error();
  // The query differs from the stored name in case and has a trailing dot, and must still match.
  auto records = (*resolver)->txt("default._bimi.Example.Test.");
  ASSERT_TRUE(records) << records.error();
  EXPECT_EQ(*records, (std::vector<std::string>{"v=spf1 -all", "v=BIMI1;"}));
  EXPECT_FALSE((*resolver)->txt("only-a.example.test."));   // no TXT record
  EXPECT_FALSE((*resolver)->txt("missing.example.test."));  // NXDOMAIN
  EXPECT_FALSE((*resolver)->txt("not..valid."));            // never asked
  // One question each for the found name, the name without TXT and the missing name. The malformed
  // name adds none.
  EXPECT_EQ(dns_.all_questions(), 3);
}

// ---- BIMI ----

TEST_F(Lookup, BimiRecordOfTheRegistrableDomainServesASubdomain) {
  bimi("example.test", {"v=BIMI1; l=https://logo.example.test/logo.svg; a=https://logo.example.test/vmc.pem"});
  serve("logo.example.test/logo.svg", kSvg);
  auto logos = make();
  // The subdomain has no record of its own, so the answer comes from example.test after one
  // question for the full name.
  auto found = run(logos->lookup_bimi("mail.example.test"));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->starts_with("data:image/svg+xml;base64,"));
  EXPECT_EQ(payload(*found), kClean);
  EXPECT_EQ(dns_.questions("default._bimi.mail.example.test"), 1);
  EXPECT_EQ(site_->requests(), std::vector<std::string>{"logo.example.test/logo.svg"});  // the evidence is not fetched
}

// Each row has its own subdomain, so records of different rows do not mix. brand.test itself has
// no record, so the fallback to it cannot turn an expected miss into a hit.
TEST_F(Lookup, BimiRecordShapes) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> records;
    bool found;
  };
  // Tags and scheme are matched without regard to case, and leading blanks are allowed. An http
  // link is skipped in favour of a later https one. In "first-bimi-wins" the first BIMI record has
  // an empty link, and that settles the matter: the second is not used. An SPF record before it
  // does not count.
  const Case cases[] = {
      {"upper", {{"  V=BIMI1; L=HTTPS://logo.example.test/a.svg"}}, true},
      {"http-then-https", {{"v=bimi1; l=http://logo.example.test/b.svg; l=https://logo.example.test/a.svg"}}, true},
      {"http-only", {{"v=bimi1; l=http://logo.example.test/a.svg"}}, false},
      {"spf-first", {{"v=spf1 -all"}, {"v=BIMI1;l=https://logo.example.test/a.svg"}}, true},
      {"split-strings", {{"v=BIMI1; l=https://logo.exa", "mple.test/a.svg"}}, true},
      {"key-too-long", {{"v=BIMI1; ll=https://logo.example.test/a.svg"}}, false},
      {"no-version", {{"l=https://logo.example.test/a.svg"}}, false},
      {"first-bimi-wins", {{"v=BIMI1; l="}, {"v=BIMI1; l=https://logo.example.test/a.svg"}}, false},
      {"blank-in-url", {{"v=BIMI1; l=https://logo.example.test/a b.svg"}}, false},
  };
  serve("logo.example.test/a.svg", kSvg);
  // Not an image, so taking the http link would make the "http-then-https" row fail.
  serve("logo.example.test/b.svg", "<html>plain http must not be used</html>");
  for (const auto& c : cases) {
    std::string domain = std::string(c.name) + ".brand.test";
    for (const auto& r : c.records) bimi(domain, r);
    auto logos = make();
    auto found = run(logos->lookup_bimi(domain));
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    if (found) {
      EXPECT_EQ(payload(*found), kClean) << c.name;
    }
  }
}

TEST_F(Lookup, BimiLogoSizeAndContent) {
  // Fills a comment so that the whole document is exactly size bytes. For 32768 the head has 40
  // bytes, "<!--" 4 and the tail 9, which leaves 32715 of filler. A size below that fixed part
  // would wrap around in the unsigned subtraction.
  auto padded = [](std::size_t size, const std::string& head) {
    std::string tail = "--></svg>";
    std::string s = head + "<!--";
    s += std::string(size - s.size() - tail.size(), 'x');
    return s + tail;
  };
  const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
  // The limit is inclusive: 32768 bytes are accepted and one more is refused.
  serve("logo.example.test/exact.svg", padded(32768, head));
  serve("logo.example.test/over.svg", padded(32769, head));
  // The root element starts only after 2055 bytes of comment, and such a logo is expected to be
  // refused.
  serve("logo.example.test/late.svg",
        "<!--" + std::string(2048, '-') + "--><svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  serve("logo.example.test/html.svg", "<html><body>not an image</body></html>");
  serve("logo.example.test/broken.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><g>");
  struct Case {
    const char* path;
    bool found;
  };
  // "broken" leaves its elements unclosed, and "gone" has a record but no route, so its fetch
  // fails.
  const Case cases[] = {{"exact", true}, {"over", false},   {"late", false},
                        {"html", false}, {"broken", false}, {"gone", false}};
  for (const auto& c : cases) {
    std::string domain = std::string(c.path) + ".brand.test";
    bimi(domain, {"v=BIMI1; l=https://logo.example.test/" + std::string(c.path) + ".svg"});
    auto found = run(make()->lookup_bimi(domain));
    EXPECT_EQ(found.has_value(), c.found) << c.path;
    if (found) {
      EXPECT_EQ(payload(*found),
                "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"></svg>")
          << "comments are not kept";
    }
  }
}

TEST_F(Lookup, FailedSubdomainLogoFallsBackToTheRegistrableDomain) {
  // The subdomain does have a valid record, but its logo has no route. A failed fetch must lead on
  // to the parent's record just as a missing record does.
  bimi("news.example.test", {"v=BIMI1; l=https://logo.example.test/missing.svg"});
  bimi("example.test", {"v=BIMI1; l=https://logo.example.test/logo.svg"});
  serve("logo.example.test/logo.svg", kSvg);
  auto found = run(make()->lookup_bimi("news.example.test"));
  ASSERT_TRUE(found);
  EXPECT_EQ(site_->requests(),
            (std::vector<std::string>{"logo.example.test/missing.svg", "logo.example.test/logo.svg"}));
}

// The event handler, the script and the remote image are removed while the circle stays: unwanted
// parts are cut out and the logo as a whole is not rejected.
TEST_F(Lookup, HostileBimiSvgIsCleanedBeforeItIsAnswered) {
  bimi("example.test", {"v=BIMI1; l=https://logo.example.test/evil.svg"});
  serve("logo.example.test/evil.svg",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"fetch('https://x.test')\"><script>alert(1)</script>"
        "<image href=\"https://tracker.test/p.png\"/><circle r=\"2\"/></svg>");
  auto found = run(make()->lookup_bimi("example.test"));
  ASSERT_TRUE(found);
  EXPECT_EQ(
      payload(*found),
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><circle r=\"2\"/></svg>");
}

// ---- the address guard on the wire ----

TEST_F(Lookup, LoopbackTargetsAreRefusedWithoutTheTestOverride) {
  // The address and real port stand in the link itself, so no name has to be resolved, unlike the
  // "named" record below.
  std::string direct = "https://127.0.0.1:" + std::to_string(site_->port()) + "/logo.svg";
  bimi("direct.brand.test", {"v=BIMI1; l=" + direct});
  bimi("named.brand.test", {"v=BIMI1; l=https://logo.example.test/logo.svg"});
  serve("127.0.0.1/logo.svg", kSvg);
  serve("logo.example.test/logo.svg", kSvg);
  serve("brand.test/", "<link rel=icon href=/i.png>");
  serve("brand.test/i.png", kPng);

  auto guarded = make(false);
  EXPECT_FALSE(run(guarded->lookup_bimi("direct.brand.test")));
  EXPECT_FALSE(run(guarded->lookup_bimi("named.brand.test")));  // the name leads to a loopback address
  EXPECT_FALSE(run(guarded->site_icon("brand.test")));
  EXPECT_FALSE(run(guarded->fetch_icon(direct)));
  // Counting connections is stricter than looking at requests: a connection opened and then
  // dropped would leave no request but would show here.
  EXPECT_EQ(site_->connections(), 0u);
  EXPECT_TRUE(site_->requests().empty());

  // The same look-ups reach the fake once loopback is admitted.
  auto open = make(true);
  EXPECT_TRUE(run(open->lookup_bimi("direct.brand.test")));
  EXPECT_TRUE(run(open->site_icon("brand.test")));
  EXPECT_GT(site_->connections(), 0u);
}

// ---- site icons ----

TEST_F(Lookup, IconsAreTriedBestFirstThenTheFavicon) {
  // The page lists its icons smallest first and none of them has a route, so each fails and the
  // whole order becomes visible: 180, 32, 16, then the favicon. The mask icon is not requested.
  serve("example.test/",
        "<html><head><link rel=\"icon\" sizes=\"16x16\" href=\"/i16.png\"><link rel=\"icon\" sizes=\"32x32\" "
        "href=\"/i32.png\"><link rel=\"apple-touch-icon\" sizes=\"180x180\" href=\"/touch.png\">"
        "<link rel=\"mask-icon\" href=\"/mask.svg\"></head></html>");
  serve("example.test/favicon.ico", "<!doctype html><title>Not here</title>");  // an error page with 200
  EXPECT_FALSE(run(make()->site_icon("example.test")));
  EXPECT_EQ(site_->requests(),
            (std::vector<std::string>{"example.test/", "example.test/touch.png", "example.test/i32.png",
                                      "example.test/i16.png", "example.test/favicon.ico"}));

  // Empties the routes and the request list for a second round. Here both icons can be fetched, so
  // the answer tells which was chosen.
  site_->clear();
  serve("example.test/", "<link rel=icon href=/i16.png><link rel=icon sizes=32x32 href=/i32.png>");
  serve("example.test/i32.png", kPng);
  // An icon without a sizes attribute ranks below the 32x32 one, although it comes first in the
  // page.
  serve("example.test/i16.png", "GIF89a");
  auto found = run(make()->site_icon("example.test"));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, logos::data_url("image/png", kPng));
}

TEST_F(Lookup, RedirectChainResolvesLinksAgainstTheFinalPage) {
  serve("example.test/", "", 301, {{"Location", "https://www.example.test/start"}});
  serve("www.example.test/start", "", 302, {{"Location", "/home/"}});
  serve("www.example.test/home/", "<link rel='shortcut icon' href='img/icon.ico'>");
  // The length is given because the bytes begin with a zero; without it the string would end there
  // and the icon header would be lost.
  serve("www.example.test/home/img/icon.ico", std::string("\0\0\1\0\1\0", 6) + "ico");
  auto found = run(make()->site_icon("example.test"));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->starts_with("data:image/x-icon;base64,"));
  EXPECT_EQ(site_->requests().back(), "www.example.test/home/img/icon.ico");
}

TEST_F(Lookup, RedirectToPlainHttpIsNotFollowed) {
  serve("example.test/", "", 302, {{"Location", "http://www.example.test/"}});
  serve("www.example.test/", "<link rel=icon href=/i.png>");
  serve("www.example.test/i.png", kPng);
  // The first page fails, so the www. page is asked directly (over https).
  EXPECT_TRUE(run(make()->site_icon("example.test")));
  EXPECT_EQ(site_->requests(),
            (std::vector<std::string>{"example.test/", "www.example.test/", "www.example.test/i.png"}));
}

TEST_F(Lookup, WhichPageIsAsked) {
  // A missing home page leads to the www. page.
  serve("example.test/", "gone", 404);
  serve("www.example.test/", "<p>no icons</p>");
  serve("www.example.test/favicon.ico", kPng);
  EXPECT_TRUE(run(make()->site_icon("example.test")));
  EXPECT_EQ(site_->requests(),
            (std::vector<std::string>{"example.test/", "www.example.test/", "www.example.test/favicon.ico"}));

  // A home page without icons ends at its own favicon, never the www. page.
  site_->clear();
  serve("example.test/", "<p>no icons</p>");
  serve("www.example.test/", "<link rel=icon href=/i.png>");
  EXPECT_FALSE(run(make()->site_icon("example.test")));
  EXPECT_EQ(site_->requests(), (std::vector<std::string>{"example.test/", "example.test/favicon.ico"}));
}

// kPng has 16 bytes, so 262128 bytes of filler bring the icon to exactly 262144, the largest size
// accepted. One more byte is refused, and so is the fitting icon when it is asked for over plain
// http.
TEST_F(Lookup, IconSizeLimit) {
  std::string exact = kPng + std::string(262144 - kPng.size(), 'x');
  serve("example.test/exact.png", exact);
  serve("example.test/over.png", exact + "x");
  auto logos = make();
  auto found = run(logos->fetch_icon("https://example.test/exact.png"));
  ASSERT_TRUE(found);
  EXPECT_EQ(payload(*found).size(), 262144u);
  EXPECT_FALSE(run(logos->fetch_icon("https://example.test/over.png")));
  EXPECT_FALSE(run(logos->fetch_icon("http://example.test/exact.png")));
}

// An oversized page is cut off and what was read is still searched for links, whereas an oversized
// logo or icon is refused outright.
TEST_F(Lookup, LongHomePageIsReadInPart) {
  // The icon link sits early in a page far larger than what is read.
  std::string page = "<link rel=icon href=/i.png>" + std::string(3 * 1024 * 1024, 'x');
  serve("example.test/", page);
  serve("example.test/i.png", kPng);
  EXPECT_TRUE(run(make()->site_icon("example.test")));
}

// ---- sender_logo and its caches ----

TEST_F(Lookup, InvalidDomains) {
  auto logos = make();
  // In turn: an empty label, a leading hyphen, a single label, a name of 254 characters, an empty
  // string and a path. The domain also becomes part of the cache file's name, so a slash must not
  // get through.
  const std::vector<std::string> invalid = {"a..b.test", "-x.test",    "nodot", std::string(250, 'a') + ".com",
                                            "",          "x.test/evil"};
  for (const auto& d : invalid) {
    auto r = run(logos->sender_logo(d));
    // A bad domain is an error in the outer result. A valid domain without a logo is a success
    // holding an empty optional.
    ASSERT_FALSE(r) << d;
    EXPECT_EQ(r.error().to_string(), "invalid domain");
  }
  // All of them were turned down before any DNS question was sent.
  EXPECT_EQ(dns_.all_questions(), 0);
}

TEST_F(Lookup, NormalisedDomainIsLookedUpAndCached) {
  bimi("brand.test", {"v=BIMI1; l=https://logo.example.test/logo.svg"});
  serve("logo.example.test/logo.svg", kSvg);
  auto logos = make();
  // Blanks, case and the trailing dot are removed before both the look-up and the caching, as the
  // file name brand.test.url below shows.
  auto first = run(logos->sender_logo("  Brand.TEST. "));
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  EXPECT_EQ(payload(**first), kClean);
  EXPECT_EQ(peers::read_file(cache_.path() / "logos" / "brand.test.url"), **first);

  // The second call answers from memory: no question, no connection.
  int asked = dns_.all_questions();
  auto connections = site_->connections();
  // The same instance is asked with the plain spelling, so both spellings must lead to the same
  // cache entry.
  auto second = run(logos->sender_logo("brand.test"));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(dns_.all_questions(), asked);
  EXPECT_EQ(site_->connections(), connections);
}

TEST_F(Lookup, NoLogoIsRememberedOnDisk) {
  // With no BIMI record and both home pages failing, every source is used up. That is a successful
  // "no logo", which is stored as a .miss file and not as a .url file.
  serve("brand.test/", "", 500);
  serve("www.brand.test/", "", 500);
  auto r = run(make()->sender_logo("brand.test"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(fs::exists(cache_.path() / "logos" / "brand.test.miss"));
  EXPECT_FALSE(fs::exists(cache_.path() / "logos" / "brand.test.url"));
}

TEST_F(Lookup, DiskCacheAges) {
  using namespace std::chrono;
  auto dir = cache_.path() / "logos";
  fs::create_directories(dir);
  // The stream is a temporary and closes at the end of its own statement, before the time is set;
  // a later write would bring the time back to now. A negative age puts the file in the future.
  auto put = [&](const std::string& name, const std::string& text, hours age) {
    std::ofstream(dir / name) << text;
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - age);
  };
  bimi("brand.test", {"v=BIMI1; l=https://logo.example.test/logo.svg"});
  serve("logo.example.test/logo.svg", kSvg);
  const std::string old_logo = "data:image/png;base64,b2xk";
  const std::string fresh_logo = logos::data_url("image/svg+xml", kClean);
  struct Case {
    const char* name;
    const char* file;
    hours age;
    std::optional<std::string> answer;
    bool looked_up;
  };
  // A logo is still good at 29 days and stale at 30; a miss is still good at 6 days and stale at
  // 7. A time in the future counts as stale too, so a wrong clock cannot keep an entry alive.
  const Case cases[] = {
      {"logo 29 days", "brand.test.url", hours(24 * 29), old_logo, false},
      {"logo 30 days", "brand.test.url", hours(24 * 30), fresh_logo, true},
      {"logo from the future", "brand.test.url", -hours(24), fresh_logo, true},
      {"miss 6 days", "brand.test.miss", hours(24 * 6), std::nullopt, false},
      {"miss 7 days", "brand.test.miss", hours(24 * 7), fresh_logo, true},
  };
  for (const auto& c : cases) {
    // A row that looks the logo up leaves a fresh .url file behind, which would answer the next
    // row if it stayed.
    fs::remove_all(dir);
    fs::create_directories(dir);
    put(c.file, std::string(c.file).ends_with(".url") ? old_logo : "", c.age);
    int asked = dns_.all_questions();
    // A new instance for each row, so that no answer comes from the memory of an earlier one.
    auto r = run(make()->sender_logo("brand.test"));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.answer) << c.name;
    // A cached answer asks no DNS question, so a risen count is the sign of a real look-up.
    EXPECT_EQ(dns_.all_questions() > asked, c.looked_up) << c.name;
    if (c.looked_up) {
      // The fresh logo must be on disk afterwards, whether it replaces a stale logo or follows a
      // stale miss.
      EXPECT_EQ(peers::read_file(dir / "brand.test.url"), fresh_logo) << c.name;
    }
  }
}

TEST_F(Lookup, ConsumerDomainsAskBimiOnlyAndKeepNothingOnDisk) {
  bimi("yahoo.test", {"v=BIMI1; l=https://logo.example.test/logo.svg"});
  serve("logo.example.test/logo.svg", kSvg);
  // gmail.test has a working icon but no BIMI record. The empty answer and the request list below
  // show that its site was not asked.
  serve("gmail.test/", "<link rel=icon href=/i.png>");
  serve("gmail.test/i.png", kPng);
  auto logos = make();
  auto found = run(logos->sender_logo("eu.yahoo.test"));
  ASSERT_TRUE(found && *found);
  auto none = run(logos->sender_logo("mail.gmail.test"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(site_->requests(), std::vector<std::string>{"logo.example.test/logo.svg"});
  // Not even the cache directory is created, neither for the logo found nor for the miss.
  EXPECT_FALSE(fs::exists(cache_.path() / "logos"));
}

}  // namespace
