// `sender_logo` as the interface calls it through the router, against loopback peers.
#include <gtest/gtest.h>

#include "logos/logos.hpp"
#include "peers/dns_fake.hpp"
#include "peers/site_fake.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/router_call.hpp"

namespace fw = platform::framework;

namespace {

// One Logos instance is handed to the app, then each row of JSON arguments goes through the router
// and the answer is compared as raw JSON text: a quoted data URL, null, or a quoted error string.
TEST(SenderLogoCommand, AnswersDataUrlNullOrError) {
  peers::DnsFake dns;
  peers::SiteFake site({"brand.test", "www.brand.test", "other.test", "www.other.test"});
  peers::TempDir cache{"larkpost-logo-command"};
  dns.txt("default._bimi.brand.test", {"v=BIMI1; l=https://brand.test/logo.svg"});
  site.route("brand.test/logo.svg", {200, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", {}});

  logos::Options o;
  o.cache_dir = cache.path() / "logos";
  o.allow_loopback = true;
  o.dns_server = std::make_pair(std::string("127.0.0.1"), dns.port());
  o.extra_roots_pem = site.ca_pem();
  o.connect_to = {site.connect_all()};
  // The calls below pass nothing but JSON arguments, so the app must hold the configured instance
  // before the first of them.
  fw::App::get().manage(logos::Logos::create(platform::runtime::Runtime::shared().executor(), std::move(o)));

  struct Case {
    const char* args;
    bool ok;
    std::string text;
  };
  // The first row shows that upper case and the trailing dot are dropped, since the record is
  // stored under brand.test. other.test has neither a record nor a route, and that counts as a
  // successful null, not as an error.
  const Case cases[] = {
      {R"({"domain":"Brand.Test."})", true,
       "\"" +
           logos::data_url("image/svg+xml",
                           "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"/>") +
           "\""},
      {R"({"domain":"other.test"})", true, "null"},
      {R"({"domain":"a..b"})", false, R"("invalid domain")"},
      {R"({})", false,
       R"("invalid args `domain` for command `sender_logo`: command sender_logo missing required key domain")"},
      {R"({"domain":5})", false,
       R"("invalid args `domain` for command `sender_logo`: invalid type: integer `5`, expected a string")"},
  };
  for (const auto& c : cases) {
    auto out = test_support::invoke("sender_logo", c.args);
    // The answer must have arrived before ok and text are read.
    out->wait();
    EXPECT_EQ(out->ok, c.ok) << c.args;
    EXPECT_EQ(out->text, c.text) << c.args;
  }
}

}  // namespace
