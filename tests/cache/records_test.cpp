/*
 * Pins down the JSON form of the mail cache records in both directions. Fixed records are written
 * and compared byte for byte with stored text, then written records are read back and compared as
 * values, and the enum lookups are checked directly. A table of input texts then goes through one
 * helper, which picks a reader by record name and turns success or failure into a single string.
 * The full and bare summary texts are shared between these parts, so a change to member order,
 * names or defaults shows up in several tests at once.
 */
#include "cache/records.hpp"

#include <gtest/gtest.h>

namespace json = platform::json;
using namespace cache;

namespace {

// Sets all sixteen members to something other than their default, so a member that is dropped when
// writing or reading changes the result. A member added to the record should be set here too, and
// in the expected text below, or the round trip would pass without exercising it.
MessageSummary full_summary() {
  MessageSummary m;
  m.id = "42";
  m.folder_id = "INBOX";
  // The quotes inside the name must come out escaped in the JSON.
  m.from = EmailAddress{"Ann \"A\" Lee", "ann@example.com"};
  // One recipient has no name and one has a non-ASCII name: the first is written as an explicit
  // null, the second as plain UTF-8.
  m.to = {EmailAddress{std::nullopt, "bob@example.com"}, EmailAddress{"Cé", "c@example.org"}};
  m.subject = "Привет\tworld \x01 🎉";
  m.preview = "line one";
  m.date = "2024-05-01T10:00:00+02:00";
  m.unread = true;
  m.flagged = true;
  m.flag_color = FlagColor::Purple;
  m.has_attachments = true;
  m.attachment_names = {"a.pdf", "b\\c.txt"};
  m.mail_kind = MailKind::Newsletter;
  m.mail_kind_reason = "Has a List-Unsubscribe header";
  m.thread_key = "<root@example.com>";
  m.logo_domain = "example.com";
  return m;
}

// The comparison is on exact text, so member order and the absence of spaces matter. The subject
// piece is an ordinary literal rather than a raw one: its \\t stands for a backslash and a t, the
// escape the writer emits, not for a tab.
constexpr std::string_view full_summary_json =
    R"({"id":"42","folderId":"INBOX","from":{"name":"Ann \"A\" Lee","email":"ann@example.com"},)"
    R"("to":[{"name":null,"email":"bob@example.com"},{"name":"Cé","email":"c@example.org"}],)"
    "\"subject\":\"Привет\\tworld \\u0001 🎉\",\"preview\":\"line one\",\"date\":\"2024-05-01T10:00:00+02:00\","
    R"("unread":true,"flagged":true,"flagColor":"purple","hasAttachments":true,"attachmentNames":["a.pdf","b\\c.txt"],)"
    R"("mailKind":"newsletter","mailKindReason":"Has a List-Unsubscribe header","threadKey":"<root@example.com>",)"
    R"("logoDomain":"example.com"})";

// Unset optional members of a summary are written as null, not left out. The table of reader cases
// also uses this text as an expected result, so its id "1" and folder "f" must stay in step with
// those rows.
constexpr std::string_view bare_summary_json =
    R"({"id":"1","folderId":"f","from":null,"to":[],"subject":"","preview":"","date":null,"unread":false,)"
    R"("flagged":false,"flagColor":null,"hasAttachments":false,"attachmentNames":[],"mailKind":null,)"
    R"("mailKindReason":null,"threadKey":null,"logoDomain":null})";

TEST(Golden, Summary) {
  EXPECT_EQ(json::to_compact(full_summary()), full_summary_json);
  MessageSummary bare;
  bare.id = "1";
  bare.folder_id = "f";
  EXPECT_EQ(json::to_compact(bare), bare_summary_json);
}

// Unlike the optional members of a summary, an unset sync is left out of the page altogether. Once
// set it is written as an object, even when both of its own members are null.
TEST(Golden, PageAndSync) {
  MessagePage page;
  page.total = 7;
  page.has_more = true;
  EXPECT_EQ(json::to_compact(page), R"({"messages":[],"total":7,"hasMore":true})");
  page.sync = SyncState{};
  EXPECT_EQ(json::to_compact(page),
            R"({"messages":[],"total":7,"hasMore":true,"sync":{"uidValidity":null,"uidNext":null}})");
  // 4294967295 is the largest unsigned 32-bit value and must appear in full, neither negative nor
  // rounded.
  page.sync = SyncState{1, 4294967295u};
  EXPECT_EQ(json::to_compact(page),
            R"({"messages":[],"total":7,"hasMore":true,"sync":{"uidValidity":1,"uidNext":4294967295}})");
}

TEST(Golden, FolderAndListAndEntry) {
  // The initialisers are positional. Unread 3 and total 10 differ so that swapping the two would
  // show in the text.
  Folder inbox{"INBOX", "Inbox", FolderRole::Inbox, 3, 10, 0, true};
  Folder plain{"a/b c", "b c", std::nullopt, 0, 0, 1, false};
  EXPECT_EQ(json::to_compact(inbox),
            R"({"id":"INBOX","name":"Inbox","role":"inbox","unread":3,"total":10,"depth":0,"selectable":true})");
  std::string out;
  json::Writer w(out);
  // The list writer appends to the string given to the Writer, and the text is complete once the
  // call returns, with no closing step.
  json::write_folder_list(w, std::vector<Folder>{inbox, plain});
  EXPECT_EQ(out, R"([{"id":"INBOX","name":"Inbox","role":"inbox","unread":3,"total":10,"depth":0,"selectable":true},)"
                 R"({"id":"a/b c","name":"b c","role":null,"unread":0,"total":0,"depth":1,"selectable":false}])");
  // An empty name stays an empty string rather than becoming null, and the last value is signed.
  EXPECT_EQ(json::to_compact(Entry{"", "a@b.c", -1}), R"({"name":"","email":"a@b.c","last":-1})");
}

TEST(Golden, ListField) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.field("accountId", "x");
  std::vector<MessageSummary> none;
  // Writes both the key and the array, so it has to be called while an object is open. An empty
  // list still yields the key with [], and the comma after the previous field is supplied without
  // the caller's help.
  MessageSummary::write_list_field(w, "newMessages", none);
  w.end_object();
  EXPECT_EQ(out, R"({"accountId":"x","newMessages":[]})");
}

TEST(RoundTrip, ObjectAndArrayForms) {
  auto m = full_summary();
  auto back = json::parse_as(json::to_compact(m), MessageSummary::deserialize);
  // Stops the test here on failure, because the next line dereferences the result.
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);

  // The array form: the member values in order.
  auto obj = json::parse(json::to_compact(m)).value();
  json::Value arr = json::Value::array();
  // Depends on items() walking the members in the order they were written. If they came back
  // sorted by key, the values would land in the wrong positions of the array form.
  for (auto& [k, v] : obj.items()) arr.push_back(v);
  auto from_array = MessageSummary::deserialize(arr);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, m);

  // Two messages and a half-filled sync check nesting: the missing second number is written as
  // null and has to come back as unset, not as zero.
  MessagePage page{{m, m}, 9, false, SyncState{5, std::nullopt}};
  auto page_back = json::parse_as(json::to_compact(page), MessagePage::deserialize);
  ASSERT_TRUE(page_back) << page_back.error();
  EXPECT_EQ(*page_back, page);

  Folder f{"id", "n", FolderRole::All, 1, 2, 3, false};
  // The role is given by its text even in array form, in third place.
  auto f_arr = json::parse_as(R"(["id","n","all",1,2,3,false])", Folder::deserialize);
  ASSERT_TRUE(f_arr) << f_arr.error();
  EXPECT_EQ(*f_arr, f);
}

TEST(Enums, IndexesAndTexts) {
  EXPECT_EQ(FlagColor(FlagColor::Red).index(), 0);
  EXPECT_EQ(FlagColor(FlagColor::Gray).index(), 6);
  // Indexes follow the order in which the reader's error message lists the colours: red is 0, so
  // blue is 4 and gray is 6. With seven colours, 7 is the first index out of range and gives no
  // value.
  EXPECT_EQ(FlagColor::from_index(4), FlagColor(FlagColor::Blue));
  EXPECT_FALSE(FlagColor::from_index(7));
  EXPECT_EQ(FolderRole::from_text("junk"), FolderRole(FolderRole::Junk));
  EXPECT_EQ(MailKind(MailKind::Notification).text(), "notification");
  EXPECT_EQ(FlagColor::deserialize_variant(json::Value("gray")).value(), FlagColor::Gray);
  EXPECT_EQ(EmailAddress::field_from_name("email"), EmailAddress::Field::Email);
  // Member names match by exact case, which is why a summary with an extra "ID" member reads
  // without a duplicate error.
  EXPECT_FALSE(EmailAddress::field_from_name("Email"));
}

// The reader edge cases: one row per text, read as the named record; the expected result is the
// record written back compactly, or "!" with the reader's message.
struct ReadCase {
  // Selects the reader and must be one of the names tested in read_as. All three members are views
  // that own nothing, so rows should be built from string literals, which live as long as the
  // program.
  std::string_view record;
  std::string_view text;
  std::string_view expected;
};

// Reduces each outcome to one string so a single comparison covers both success and failure. An
// unknown record name gives "?", which no row expects, so a mistyped name fails its row instead of
// passing unnoticed.
std::string read_as(std::string_view record, std::string_view text) {
  // Generic because each reader returns a result holding a different record type.
  auto show = [](auto r) -> std::string { return r ? json::to_compact(*r) : "!" + r.error(); };
  if (record == "summary") return show(json::parse_as(text, MessageSummary::deserialize));
  if (record == "page") return show(json::parse_as(text, MessagePage::deserialize));
  if (record == "folder") return show(json::parse_as(text, Folder::deserialize));
  if (record == "address") return show(json::parse_as(text, EmailAddress::deserialize));
  if (record == "sync") return show(json::parse_as(text, SyncState::deserialize));
  if (record == "entry") return show(json::parse_as(text, Entry::deserialize));
  // Handled apart from the others because success holds a list, which is written through
  // write_folder_list instead of to_compact.
  if (record == "folders") {
    auto r = json::parse_as(text, Folder::deserialize_list);
    if (!r) return "!" + r.error();
    std::string out;
    json::Writer w(out);
    json::write_folder_list(w, *r);
    return out;
  }
  return "?";
}

class ReaderTest : public ::testing::TestWithParam<ReadCase> {};

// Since success is compared after writing back, an array input is expected in object form:
// [null,"a@b"] read as an address gives {"name":null,"email":"a@b"}.
TEST_P(ReaderTest, Reads) {
  const auto& c = GetParam();
  EXPECT_EQ(read_as(c.record, c.text), c.expected) << c.record << ": " << c.text;
}

// The array rows fix the shortest accepted lengths. A summary needs eleven values, since
// hasAttachments is the eleventh and required: ten or seventeen fail, and the message still names
// 16. A page may stop after three, but a sync needs both values although {} is accepted as an
// object. Null is not the same as absent for attachmentNames, which may be missing but not null.
// Number rows sit just past the limits: 4294967296 is one too many for u32, 9223372036854775808
// one too many for i64, and 1.0 is refused despite being whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderTest,
    ::testing::Values(
        // a summary object without the defaulted members reads with their defaults
        ReadCase{
            "summary",
            R"({"id":"1","folderId":"f","to":[],"subject":"","preview":"","unread":false,"flagged":false,"hasAttachments":false})",
            bare_summary_json},
        // eleven values in array form: the tenth is the colour
        ReadCase{"summary", R"(["1","f",null,[],"","",null,false,true,"red",false])",
                 R"({"id":"1","folderId":"f","from":null,"to":[],"subject":"","preview":"","date":null,"unread":false,)"
                 R"("flagged":true,"flagColor":"red","hasAttachments":false,"attachmentNames":[],"mailKind":null,)"
                 R"("mailKindReason":null,"threadKey":null,"logoDomain":null})"},
        ReadCase{"summary", R"(["1","f",null,[],"","",null,false,true,"red"])",
                 "!invalid length 10, expected struct MessageSummary with 16 elements"},
        ReadCase{"summary", R"(["1","f",null,[],"","",null,false,false,null,false,[],null,null,null,null,1])",
                 "!invalid length 17, expected struct MessageSummary with 16 elements"},
        ReadCase{
            "summary",
            R"({"id":"1","folderId":"f","subject":"","preview":"","unread":false,"flagged":false,"hasAttachments":false})",
            "!missing field `to`"},
        ReadCase{
            "summary",
            R"({"id":"1","folderId":"f","to":null,"subject":"","preview":"","unread":false,"flagged":false,"hasAttachments":false})",
            "!invalid type: null, expected a sequence"},
        ReadCase{
            "summary",
            R"({"id":"1","folderId":"f","to":[],"subject":"","preview":"","unread":false,"flagged":true,"flagColor":"Red","hasAttachments":false})",
            "!unknown variant `Red`, expected one of `red`, `orange`, `yellow`, `green`, `blue`, `purple`, `gray`"},
        ReadCase{
            "summary",
            R"({"id":"1","folderId":"f","to":[],"subject":"","preview":"","unread":false,"flagged":false,"flagColor":null,"hasAttachments":false,"attachmentNames":null})",
            "!invalid type: null, expected a sequence"},
        // unknown members are skipped whatever their value
        ReadCase{
            "summary",
            R"({"extra":{"a":[1,{"b":null}]},"id":"1","folderId":"f","to":[],"subject":"","preview":"","unread":false,"flagged":false,"hasAttachments":false,"ID":5})",
            bare_summary_json},
        ReadCase{
            "summary",
            R"({"id":"1","id":"2","folderId":"f","to":[],"subject":"","preview":"","unread":false,"flagged":false,"hasAttachments":false})",
            "!duplicate field `id`"},
        ReadCase{
            "summary",
            R"({"id":"1","folderId":"f","to":[],"subject":"","preview":"","unread":0,"flagged":false,"hasAttachments":false})",
            "!invalid type: integer `0`, expected a boolean"},
        ReadCase{
            "summary",
            R"({"id":"1","folderId":"f","to":[],"subject":"","preview":"","unread":false,"flagged":false,"hasAttachments":false,"mailKind":"spam"})",
            "!unknown variant `spam`, expected one of `newsletter`, `notification`"},
        ReadCase{"summary", R"("1")", "!invalid type: string \"1\", expected struct MessageSummary"},
        ReadCase{"page", R"({"messages":[],"total":3,"hasMore":false})",
                 R"({"messages":[],"total":3,"hasMore":false})"},
        ReadCase{"page", R"({"messages":[],"total":3,"hasMore":false,"sync":null})",
                 R"({"messages":[],"total":3,"hasMore":false})"},
        ReadCase{"page", R"([[],3,false])", R"({"messages":[],"total":3,"hasMore":false})"},
        ReadCase{"page", R"([[],3,false,[1,null]])",
                 R"({"messages":[],"total":3,"hasMore":false,"sync":{"uidValidity":1,"uidNext":null}})"},
        ReadCase{"page", R"([[],3])", "!invalid length 2, expected struct MessagePage with 4 elements"},
        ReadCase{"page", R"({"messages":[],"total":-1,"hasMore":false})", "!invalid value: integer `-1`, expected u32"},
        ReadCase{"page", R"({"messages":[],"total":1.0,"hasMore":false})",
                 "!invalid type: floating point `1.0`, expected u32"},
        ReadCase{"page", R"({"messages":[],"total":4294967296,"hasMore":false})",
                 "!invalid value: integer `4294967296`, expected u32"},
        ReadCase{"page", R"({"messages":[],"hasMore":false})", "!missing field `total`"},
        ReadCase{"sync", R"({})", R"({"uidValidity":null,"uidNext":null})"},
        ReadCase{"sync", R"([7])", "!invalid length 1, expected struct SyncState with 2 elements"},
        ReadCase{"folder", R"({"id":"a","name":"b","unread":0,"total":0,"depth":0,"selectable":true})",
                 R"({"id":"a","name":"b","role":null,"unread":0,"total":0,"depth":0,"selectable":true})"},
        ReadCase{"folder", R"({"id":"a","name":"b","role":"outbox","unread":0,"total":0,"depth":0,"selectable":true})",
                 "!unknown variant `outbox`, expected one of `inbox`, `sent`, `drafts`, `trash`, `junk`, `archive`, "
                 "`flagged`, `all`"},
        ReadCase{"folder", R"(["a","b",null,0,0,0])", "!invalid length 6, expected struct Folder with 7 elements"},
        ReadCase{"folders",
                 R"([{"id":"a","name":"b","role":"inbox","unread":0,"total":0,"depth":0,"selectable":true},)"
                 R"({"id":"c","name":"d","role":"Inbox","unread":0,"total":0,"depth":0,"selectable":true}])",
                 "!unknown variant `Inbox`, expected one of `inbox`, `sent`, `drafts`, `trash`, `junk`, `archive`, "
                 "`flagged`, `all`"},
        ReadCase{"folders", R"({})", "!invalid type: map, expected a sequence"},
        ReadCase{"address", R"({"email":"a@b"})", R"({"name":null,"email":"a@b"})"},
        ReadCase{"address", R"({"name":"A"})", "!missing field `email`"},
        ReadCase{"address", R"(["A"])", "!invalid length 1, expected struct EmailAddress with 2 elements"},
        ReadCase{"address", R"([null,"a@b"])", R"({"name":null,"email":"a@b"})"},
        ReadCase{"address", R"({"name":"A","email":null})", "!invalid type: null, expected a string"},
        ReadCase{"entry", R"({"name":"","email":"a@b","last":1700000000})",
                 R"({"name":"","email":"a@b","last":1700000000})"},
        ReadCase{"entry", R"({"name":"","email":"a@b"})", "!missing field `last`"},
        ReadCase{"entry", R"(["","a@b",-5])", R"({"name":"","email":"a@b","last":-5})"},
        ReadCase{"entry", R"({"name":"","email":"a@b","last":9223372036854775808})",
                 "!invalid value: integer `9223372036854775808`, expected i64"}));

}  // namespace
