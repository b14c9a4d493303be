// Which sender domains the receiving system vouched for, read from Authentication-Results.
#include <gtest/gtest.h>

#include "logos/trust.hpp"

namespace {

// One row of the decision table. The name becomes part of the test's name, so it must be unique
// and hold only letters, digits and underscores. The values are the header fields in the order
// received, and their order matters. The flag says whether a field that does not open with a
// service id may count.
struct TrustCase {
  const char* name;
  std::string from;
  std::vector<std::string> values;
  bool allow_without_authserv;
  std::optional<std::string> expected;
};

class TrustedLogoDomain : public testing::TestWithParam<TrustCase> {};

TEST_P(TrustedLogoDomain, Decide) {
  const auto& c = GetParam();
  EXPECT_EQ(logos::trusted_logo_domain(c.from, c.values, c.allow_without_authserv), c.expected);
}

// The dmarc result stands second here, so rows that use this value also show that it need not come
// first.
const std::string kPass = "mx.example.net; spf=pass smtp.mailfrom=example.com; dmarc=pass header.from=example.com";

INSTANTIATE_TEST_SUITE_P(
    Table, TrustedLogoDomain,
    testing::Values(
        TrustCase{"subdomain_of_aligned_domain",
                  "news@Mail.Example.COM",
                  {"mx.example.net; dmarc=pass header.from=example.com"},
                  false,
                  "mail.example.com"},
        TrustCase{"exact_domain", "a@example.com", {kPass}, false, "example.com"},
        TrustCase{"different_registrable_domain",
                  "a@example.com",
                  {"mx.example.net; dmarc=pass header.from=example.co.uk"},
                  false,
                  std::nullopt},
        TrustCase{"subdomain_under_country_suffix",
                  "a@shop.example.co.uk",
                  {"mx.example.net; dmarc=pass header.from=example.co.uk"},
                  false,
                  "shop.example.co.uk"},
        TrustCase{"public_suffix_parent_never_aligns",
                  "a@evil.github.io",
                  {"mx.example.net; dmarc=pass header.from=github.io"},
                  false,
                  std::nullopt},
        TrustCase{"forged_field_of_other_service_ignored",
                  "a@example.com",
                  {"mx.example.net; dmarc=fail header.from=example.com",
                   "attacker.example.org; dmarc=pass header.from=example.com"},
                  false,
                  std::nullopt},
        TrustCase{"second_field_of_same_service_counts",
                  "a@example.com",
                  {"mx.example.net; spf=pass", "mx2.example.net; dmarc=pass header.from=example.com"},
                  false,
                  "example.com"},
        TrustCase{"no_service_id_imap",
                  "a@example.com",
                  {"spf=pass; dmarc=pass header.from=example.com"},
                  false,
                  std::nullopt},
        TrustCase{"no_service_id_graph",
                  "a@example.com",
                  {"spf=pass; dmarc=pass header.from=example.com"},
                  true,
                  "example.com"},
        TrustCase{
            "dmarc_fail", "a@example.com", {"mx.example.net; dmarc=fail header.from=example.com"}, false, std::nullopt},
        TrustCase{
            "dmarc_none", "a@example.com", {"mx.example.net; dmarc=none header.from=example.com"}, false, std::nullopt},
        TrustCase{"comment_before_word_and_parenthesis_trimmed",
                  "a@example.com",
                  {"mx.example.net; dmarc=pass (p=reject dis=none) header.from=example.com)"},
                  false,
                  "example.com"},
        TrustCase{"upper_case_field",
                  "A@EXAMPLE.COM",
                  {"MX.EXAMPLE.NET; DMARC=PASS HEADER.FROM=EXAMPLE.COM"},
                  false,
                  "example.com"},
        TrustCase{"no_at_sign", "example.com", {kPass}, false, std::nullopt},
        TrustCase{
            "empty_domain_never_trusted", "someone@", {"mx.example.net; dmarc=pass header.from="}, false, std::nullopt},
        TrustCase{"no_values", "a@example.com", {}, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The three helpers behind the decision are checked here directly: the registrable domain of a
// host, the service domain of a field, and whether a field belongs to a given service.
TEST(RegistrableDomain, ByPublicSuffixList) {
  EXPECT_EQ(logos::registrable_domain("mail.example.com"), "example.com");
  EXPECT_EQ(logos::registrable_domain("news.example.co.uk"), "example.co.uk");
  EXPECT_EQ(logos::registrable_domain("Example.COM"), "example.com");
  // A single label and a bare public suffix such as co.uk both have no registrable domain, which
  // is what keeps whole suffixes from aligning.
  EXPECT_EQ(logos::registrable_domain("localhost"), std::nullopt);
  EXPECT_EQ(logos::registrable_domain("co.uk"), std::nullopt);
  // The service id ends at the semicolon, and its host is then reduced to the registrable domain.
  // A field that opens with a method result has no id at all, as the next line shows.
  EXPECT_EQ(logos::authserv_domain(" mx.google.com;\r\n dkim=pass"), "google.com");
  EXPECT_EQ(logos::authserv_domain("spf=pass"), std::nullopt);
  // A version number may follow the service id, and it must not become part of the host.
  EXPECT_TRUE(logos::same_authserv("example.net", "mx2.example.net 1; dmarc=pass"));
}

}  // namespace
