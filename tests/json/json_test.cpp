/*
 * Takes JSON from text to value, from value to typed C++ data, and back to text, comparing each
 * result with an exact string or number. Parsing comes first, with its duplicate-key and depth
 * limits; the scalar readers then take single values, and the record reader sorts an object or
 * array into slots that the field helpers interpret. The writer cases go the other way and fix the
 * output byte for byte. Error messages are compared in full, so their wording and positions are
 * part of what callers may rely on.
 */
#include "platform/json/json.hpp"

#include <gtest/gtest.h>

namespace json = platform::json;

namespace {

struct ParseCase {
  std::string_view text;
  std::string_view expected;  // the Value's dump, or the error message prefixed with "!"
};

// The fixture is empty because a case carries its whole state in the parameter.
class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ValueOrMessage) {
  const auto& c = GetParam();
  auto v = json::parse(c.text);
  // No JSON text begins with an exclamation mark, so an error can never pass for a dump.
  std::string got = v ? v->dump() : "!" + v.error();
  EXPECT_EQ(got, c.expected) << "text: " << c.text;
}

// Trailing characters are reported at the first offending one, counting lines and columns from 1,
// so the x in "{} x" is column 4. At the end of input the column is that of the last character
// read, hence 0 for empty text. A byte order mark is not skipped. Duplicate keys are reported by
// name without a position, and keys compare over their full length, so "a" followed by a NUL
// differs from "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(ParseCase{R"({"a":1})", R"({"a":1})"}, ParseCase{"[1,2] \t\r\n", "[1,2]"},
                      ParseCase{R"({"b":1,"a":2})", R"({"b":1,"a":2})"},  // member order kept
                      ParseCase{"{} x", "!trailing characters at line 1 column 4"},
                      ParseCase{"[1,2]\n\n  ]", "!trailing characters at line 3 column 3"},
                      ParseCase{"", "!EOF while parsing a value at line 1 column 0"},
                      ParseCase{"   ", "!EOF while parsing a value at line 1 column 3"},
                      ParseCase{"{\"a\":", "!EOF while parsing a value at line 1 column 5"},
                      ParseCase{"\xEF\xBB\xBF{}", "!expected value at line 1 column 1"},
                      ParseCase{R"({"id":1,"id":2})", "!duplicate field `id`"},
                      ParseCase{R"([{"x":{"y":1,"y":1}}])", "!duplicate field `y`"},
                      ParseCase{R"({"a":1,"A":2})", R"({"a":1,"A":2})"},
                      // Each object keeps its own keys: the same key in siblings and parents is fine.
                      ParseCase{R"({"a":{"a":1},"b":[{"a":1},{"a":2}],"c":{"a":{"a":3}}})",
                                R"({"a":{"a":1},"b":[{"a":1},{"a":2}],"c":{"a":{"a":3}}})"},
                      ParseCase{R"({"a":{"b":1},"c":{"b":1,"d":2,"b":3}})", "!duplicate field `b`"},
                      ParseCase{R"({"x":[{"k":1,"l":2,"m":3,"n":4,"k":5}]})", "!duplicate field `k`"},
                      ParseCase{R"({"":1,"":2})", "!duplicate field ``"},
                      ParseCase{"{\"a\\u0000\":1,\"a\":2}", R"({"a\u0000":1,"a":2})"}));

TEST(Parse, DuplicateFarFromItsFirstUse) {
  std::string text = "{";
  // The text ends in a comma and stays open, so the parses below can each add their own last
  // member.
  for (int i = 0; i < 5000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  auto ok = json::parse(text + "\"last\":0}");
  ASSERT_TRUE(ok);
  // The 5000 numbered keys plus "last".
  EXPECT_EQ(ok->size(), 5001u);
  EXPECT_EQ((*ok)["k4999"], 4999);
  EXPECT_EQ(ok->begin().key(), "k0");  // member order kept
  auto twice = json::parse(text + "\"k17\":0}");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `k17`");
  // Here the later k17 replaces the first one instead of adding a member, so the count stays at
  // 5000.
  auto kept = json::parse(text + "\"k17\":-1}", json::Duplicates::keep_last_in_outer_object);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 5000u);
  EXPECT_EQ((*kept)["k17"], -1);
}

TEST(Parse, RefusesAbsurdNesting) {
  // The brackets balance, so depth is the only possible reason for refusal. One level over the
  // limit fails and the limit itself passes, which pins the boundary from both sides.
  std::string deep(json::max_depth + 1, '[');
  deep += std::string(json::max_depth + 1, ']');
  auto v = json::parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "recursion limit exceeded");
  std::string fine(json::max_depth, '[');
  fine += std::string(json::max_depth, ']');
  EXPECT_TRUE(json::parse(fine));
}

TEST(Parse, OuterObjectMayKeepTheLaterDuplicate) {
  auto v = json::parse(R"({"a":1,"b":2,"a":3})", json::Duplicates::keep_last_in_outer_object);
  ASSERT_TRUE(v);
  // The later value moves into the place of the first, so "a" still comes before "b".
  EXPECT_EQ(v->dump(), R"({"a":3,"b":2})");
  // The leniency ends at the outer object: a repeated key one level down is an error even in this
  // mode.
  auto nested = json::parse(R"({"a":{"x":1,"x":2}})", json::Duplicates::keep_last_in_outer_object);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error(), "duplicate field `x`");
}

struct ScalarCase {
  std::string_view text;
  std::string_view expected;  // value as text, or "!" + message
};

// Folds value and error into one text in the same way as the parse cases.
std::string show_u32(const json::Value& v) {
  auto r = json::read_u32(v);
  return r ? std::to_string(*r) : "!" + r.error();
}

class U32Test : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(U32Test, StrictRange) {
  auto v = json::parse(GetParam().text);
  // The text must parse first; a failure here would be the parser's and not the reader's.
  ASSERT_TRUE(v);
  EXPECT_EQ(show_u32(*v), GetParam().expected);
}

// Two kinds of refusal are kept apart: an integer outside 0 to 4294967295 is an invalid value,
// anything else an invalid type. A number written with a fraction or exponent is floating point
// even when whole, so 5.0 is refused and 1e3 is reported as 1000.0. Strings and booleans are not
// converted.
INSTANTIATE_TEST_SUITE_P(Cases, U32Test,
                         ::testing::Values(ScalarCase{"0", "0"}, ScalarCase{"4294967295", "4294967295"},
                                           ScalarCase{"4294967296",
                                                      "!invalid value: integer `4294967296`, expected u32"},
                                           ScalarCase{"-1", "!invalid value: integer `-1`, expected u32"},
                                           ScalarCase{"5.0", "!invalid type: floating point `5.0`, expected u32"},
                                           ScalarCase{"1.5", "!invalid type: floating point `1.5`, expected u32"},
                                           ScalarCase{"1e3", "!invalid type: floating point `1000.0`, expected u32"},
                                           ScalarCase{"\"5\"", "!invalid type: string \"5\", expected u32"},
                                           ScalarCase{"true", "!invalid type: boolean `true`, expected u32"},
                                           ScalarCase{"null", "!invalid type: null, expected u32"},
                                           ScalarCase{"[]", "!invalid type: sequence, expected u32"},
                                           ScalarCase{"{}", "!invalid type: map, expected u32"}));

TEST(Readers, OtherScalars) {
  EXPECT_EQ(json::read_i64(json::Value(-5)).value(), -5);
  // 2^63 is one more than a signed 64-bit integer can hold, so the value exists only as unsigned
  // and has to be refused rather than wrapped to a negative.
  EXPECT_EQ(json::read_i64(json::Value(std::uint64_t{1} << 63)).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(json::read_string(json::Value(1)).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(json::read_bool(json::Value("x")).error(), "invalid type: string \"x\", expected a boolean");
  // One element of the wrong type fails the whole array, and the message describes that element.
  EXPECT_EQ(json::read_string_array(json::Value::parse(R"(["a",1])")).error(),
            "invalid type: integer `1`, expected a string");
  // Null reads as an empty optional, not as an error.
  EXPECT_FALSE(json::read_optional_string(json::Value(nullptr)).value().has_value());
  EXPECT_EQ(json::read_optional_u32(json::Value(7)).value(), 7u);
  EXPECT_EQ(json::read_string_map(json::Value::parse(R"({"a":1})")).error(),
            "invalid type: integer `1`, expected a string");
}

TEST(Readers, Variant) {
  static constexpr std::array<std::string_view, 2> texts{"red", "blue"};
  // The result is the index into the texts, here 1 for "blue", so their order must match whatever
  // the caller maps it to. Matching is case-sensitive.
  EXPECT_EQ(json::read_variant(json::Value("blue"), texts, "Color").value(), 1u);
  EXPECT_EQ(json::read_variant(json::Value("Red"), texts, "Color").error(),
            "unknown variant `Red`, expected one of `red`, `blue`");
  EXPECT_EQ(json::read_variant(json::Value(1), texts, "Color").error(),
            "invalid type: integer `1`, expected enum Color");
}

TEST(Records, ObjectAndArrayForms) {
  static constexpr std::array<std::string_view, 3> members{"a", "b", "c"};
  auto read = [](std::string_view text) {
    auto v = json::parse(text);
    // The slots are pointers to values, in the order of the member list. The last argument is how
    // many leading elements the array form must have: [1,2] passes with "c" absent, [1] does not.
    auto slots = json::read_record(*v, "struct T", members, 2);
    if (!slots) return "!" + slots.error();
    std::string out;
    // A null pointer marks an absent member and shows as a dash.
    for (const auto* s : *slots) out += s ? s->dump() : "-";
    out += ";";
    return out;
  };
  // Members are found by name in any order and unknown ones are skipped. The missing "b" is no
  // error in the object form, although the array form requires it; required_field is there to
  // report it.
  EXPECT_EQ(read(R"({"c":3,"zz":{"deep":[1]},"a":1})"), "1-3;");
  EXPECT_EQ(read(R"([1,2])"), "12-;");
  EXPECT_EQ(read(R"([1,2,3])"), "123;");
  EXPECT_EQ(read(R"([1])"), "!invalid length 1, expected struct T with 3 elements");
  EXPECT_EQ(read(R"([1,2,3,4])"), "!invalid length 4, expected struct T with 3 elements");
  EXPECT_EQ(read(R"("x")"), "!invalid type: string \"x\", expected struct T");
  EXPECT_EQ(read(R"(null)"), "!invalid type: null, expected struct T");
}

TEST(Records, FieldHelpers) {
  json::Value one(1);
  // A null pointer stands for a member that is absent, the same convention read_record uses for
  // its slots.
  EXPECT_EQ(json::required_field(nullptr, "id", json::read_u32).error(), "missing field `id`");
  EXPECT_EQ(json::required_field(&one, "id", json::read_u32).value(), 1u);
  json::Value null(nullptr);
  // An explicit null and an absent member give the same empty result here, unlike with
  // defaulted_field below.
  EXPECT_FALSE(json::optional_field(&null, json::read_u32).value().has_value());
  EXPECT_FALSE(json::optional_field(nullptr, json::read_u32).value().has_value());
  EXPECT_EQ(json::defaulted_field(nullptr, json::read_bool, true).value(), true);
  EXPECT_FALSE(json::defaulted_field(&null, json::read_bool, true));  // null is not a default
}

struct EscapeCase {
  // A view with its own length, since one input contains a NUL byte that would end a plain C
  // string.
  std::string_view in;
  std::string_view out;
};

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, WritesExactBytes) {
  std::string out;
  // The surrounding quotes are written by the function, so the expected texts include them.
  json::write_string(out, GetParam().in);
  EXPECT_EQ(out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapeTest,
                         ::testing::Values(EscapeCase{"plain", "\"plain\""}, EscapeCase{"a\"b\\c/", R"("a\"b\\c/")"},
                                           EscapeCase{"\b\t\n\f\r", R"("\b\t\n\f\r")"},
                                           EscapeCase{std::string_view("\x00\x01\x1f\x7f", 4),
                                                      "\"\\u0000\\u0001\\u001f\x7f\""},
                                           EscapeCase{"Привет 🎉", "\"Привет 🎉\""},
                                           // bytes that are not UTF-8 (a lone continuation, a cut sequence, an overlong
                                           // form, a surrogate) each become U+FFFD
                                           EscapeCase{"a\x80z", "\"a\xEF\xBF\xBDz\""},
                                           EscapeCase{"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                                           EscapeCase{"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                                           EscapeCase{"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}));

TEST(Writer, Compact) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.field("a", std::uint32_t{1});
  // An empty optional is written as null; the member is not left out.
  w.field("b", std::optional<std::string>{});
  // A key is followed by exactly one value, which may be a whole array or object. Commas are the
  // writer's task and never the caller's.
  w.key("c");
  w.begin_array();
  w.boolean(true);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.number(std::int64_t{-3});
  w.end_array();
  w.field("d", std::vector<std::string>{"x", "y"});
  w.end_object();
  EXPECT_EQ(out, R"({"a":1,"b":null,"c":[true,{},[],-3],"d":["x","y"]})");
}

TEST(Writer, PrettyWithBooleanFields) {
  std::string out;
  json::Writer w(out, json::Writer::Style::pretty);
  w.begin_object();
  w.key("list");
  w.begin_array();
  w.begin_object();
  w.field("id", "1");
  w.end_object();
  w.end_array();
  w.key("empty");
  w.begin_object();
  w.end_object();
  // Comes after a finished member, so it has to supply the comma and the indentation itself or
  // through the writer. Empty containers stay on one line as {}.
  json::write_pretty_field(w, "flag", false);
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"id\": \"1\"\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"flag\": false\n"
            "}");
}

TEST(Writer, PrettyFieldAsFirstMember) {
  std::string out;
  json::Writer w(out, json::Writer::Style::pretty);
  w.begin_object();
  // With nothing before it in the object, the same helper must not put a comma.
  json::write_pretty_field(w, "a", true);
  w.end_object();
  EXPECT_EQ(out, "{\n  \"a\": true\n}");
}

TEST(Writer, ValueRoundTrip) {
  auto v = json::parse(R"({"z":[1,-2,2.5,"s",null,{"k":false}],"a":{}})");
  ASSERT_TRUE(v);
  std::string out;
  json::Writer w(out);
  // The parsed tree goes through the writer rather than dump(), and must keep member order, the
  // sign of -2 and the fraction of 2.5.
  w.value(*v);
  EXPECT_EQ(out, R"({"z":[1,-2,2.5,"s",null,{"k":false}],"a":{}})");
}

}  // namespace
