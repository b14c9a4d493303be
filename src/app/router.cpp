/*
 * Takes a named call from the interface, finds its row in a table fixed at compile time, fills
 * that row's argument record from the call's JSON and runs the row's function with it. The answer
 * goes back through the call's reply, either straight away or from a spawned task, depending on
 * the function's return type. The same records also describe each command's keys, so what the
 * reader accepts and what the interface is told come from one place. The single-argument helpers
 * near the end share the record reader and its error texts.
 */
#include "app/router.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/about_commands.hpp"
#include "commands/account_changes.hpp"
#include "commands/add_account.hpp"
#include "commands/ai_commands.hpp"
#include "commands/attachments.hpp"
#include "commands/cached_commands.hpp"
#include "commands/contacts_commands.hpp"
#include "commands/drafts.hpp"
#include "commands/first_screen_commands.hpp"
#include "commands/folder_commands.hpp"
#include "commands/icon_commands.hpp"
#include "commands/listing.hpp"
#include "commands/oauth_accounts.hpp"
#include "commands/reading.hpp"
#include "commands/send_as.hpp"
#include "commands/send_message.hpp"
#include "commands/server_changes.hpp"
#include "commands/signatures.hpp"
#include "commands/sound_commands.hpp"
#include "commands/window_commands.hpp"
#include "platform/runtime/runtime.hpp"

namespace app {

// The table's rows name the command bodies of the commands layer.
using namespace commands;
using core::AppError;
using core::fail;
using core::Result;
using platform::framework::Invoke;
using platform::json::Value;
using platform::runtime::Task;

namespace {

// ---- the one argument reader ----

const Value* lookup(const Invoke& call, std::string_view key) { return platform::json::member(call.args, key); }

// For key "id" of command "get_message" the text is: invalid args `id` for command `get_message`:
// command get_message missing required key id.
AppError missing(const Invoke& call, std::string_view key) {
  return arg_error(call, key, "command " + call.name + " missing required key " + std::string(key));
}

// Reads one key as the type of the record member it fills. The member's type decides whether the
// key may be left out; the reader sees only the bare value type, so the same reader serves a
// required and an optional member.
template <typename Member>
Result<Member> read_key(const Invoke& call, std::string_view key, ArgReader<arg_value_t<Member>> read) {
  const Value* v = lookup(call, key);
  if constexpr (is_optional_arg<Member>::value) {
    // For an optional member, an absent key and an explicit null both give the empty member, and
    // the reader is not called.
    if (!v || v->is_null()) return Member{};
    auto r = read(*v);
    if (!r) return fail(arg_error(call, key, r.error()));
    return Member(std::move(*r));
  } else {
    // Only an absent key counts as missing here. An explicit null goes on to the reader, which
    // decides whether to accept it.
    if (!v) return fail(missing(call, key));
    auto r = read(*v);
    if (!r) return fail(arg_error(call, key, r.error()));
    return Member(std::move(*r));
  }
}

// Fills a record key by key in its order; the first bad key is the answer.
template <typename Record>
Result<Record> read_args(const Invoke& call) {
  // Members start from the record's own defaults and are overwritten one by one; on an error the
  // partly filled record is dropped.
  Record record{};
  std::optional<AppError> error;
  // Returns false to stop the fold below and leaves the reason in error, since the fold itself can
  // carry only a bool.
  auto one = [&](const auto& k) {
    using Member = std::remove_cvref_t<decltype(record.*(k.member))>;
    auto r = read_key<Member>(call, k.key, k.read);
    if (!r) {
      error = std::move(r.error());
      return false;
    }
    record.*(k.member) = std::move(*r);
    return true;
  };
  // The && fold runs left to right and stops at the first false, so later keys are not read after
  // a bad one. A record with an empty key tuple folds to true and comes back with its defaults.
  std::apply([&](const auto&... keys) { static_cast<void>((one(keys) && ...)); }, Record::keys());
  if (error) return fail(std::move(*error));
  return record;
}

// Accepts whatever JSON is there, so raw values pass through read_key with the same missing-key
// handling as typed ones.
platform::json::Read<Value> any_value(const Value& v) { return v; }

// ---- answers ----

void answer(const Invoke& call, Result<Value> result) {
  // The overload of answer is chosen by the result type of the command's function, so a new kind
  // of result needs its own overload before such a function can go in the table.
  if (result)
    call.reply.ok(*result);
  else
    call.reply.err(core::error_answer(std::move(result.error())));
}

// A body that writes its success answer as compact JSON text itself.
void answer(const Invoke& call, Result<std::string> result) {
  if (result)
    call.reply.ok_text(std::move(*result));
  else
    call.reply.err(core::error_answer(std::move(result.error())));
}

// A body with nothing to say on success answers null.
void answer(const Invoke& call, Result<void> result) {
  if (result)
    call.reply.ok(Value());
  else
    call.reply.err(core::error_answer(std::move(result.error())));
}

// Tells run_command whether a function returns a task and, if so, which result type the task
// yields.
template <typename T>
struct TaskOf {
  static constexpr bool is_task = false;
};
template <typename T>
struct TaskOf<Task<T>> {
  static constexpr bool is_task = true;
  using result = T;
};

// Runs a command: reads its record, then calls its function. A function that returns a task
// runs on the async run time and owns the whole call; nothing awaits or cancels it, and it runs
// to its end even when the calling window has closed. Any other answers at once on the calling
// (main) thread.
template <typename Record, auto Body>
void run_command(Invoke& call) {
  // Checked at compile time, so a table row that pairs a function with the wrong record does not
  // build.
  static_assert(std::is_invocable_v<decltype(Body), Record>, "a command's function takes its record");
  using Returned = std::invoke_result_t<decltype(Body), Record>;
  if constexpr (TaskOf<Returned>::is_task) {
    // The lambda captures nothing and takes the call as a parameter. A coroutine keeps its
    // parameters in its own frame, while captures would live in the temporary lambda object, which
    // is gone by the time a suspended task resumes.
    platform::runtime::Runtime::shared().spawn([](Invoke c) -> Task<void> {
      typename TaskOf<Returned>::result result;
      // A library exception that escaped a body still answers the call with its text.
      try {
        // Arguments are read inside the task and inside the try, so a bad argument or an exception
        // from a reader is also turned into an answer.
        auto args = read_args<Record>(c);
        if (args) {
          Record record = std::move(*args);
          result = co_await Body(std::move(record));
        } else {
          result = fail(std::move(args.error()));
        }
      } catch (const std::exception& e) {
        result = fail(AppError::message(e.what()));
      }
      // Placed after the try block, so success, a bad argument and a caught exception all meet at
      // one answer.
      answer(c, std::move(result));
    }(std::move(call)));
  } else {
    auto args = read_args<Record>(call);
    if (!args) {
      // Wrapping the error in the function's own result type picks the same answer overload that
      // its success would use.
      answer(call, Returned(fail(std::move(args.error()))));
      return;
    }
    answer(call, Body(std::move(*args)));
  }
}

// ---- the command table ----

// The interface's view of an argument member read by the plain reader of its type: its type in
// TypeScript's terms.
template <typename T>
constexpr std::string_view interface_type() {
  // bool must be tested before the arithmetic case, because std::is_arithmetic is true for bool
  // and it would otherwise be called "number".
  if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "boolean";
  else if constexpr (std::is_arithmetic_v<T>)
    return "number";
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return "string[]";
  else
    return "unknown";
}

// A key read by a reader of the record's own (a colour name read as its index, a nested record) is
// "unknown" to the interface's check: what the page sends is the reader's business, not the
// member's type.
template <typename Record, typename Member>
CommandKey key_shape(const ArgKey<Record, Member>& k) {
  using T = arg_value_t<Member>;
  std::string_view type = "unknown";
  constexpr bool plain = std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                         std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> ||
                         std::is_same_v<T, std::vector<std::string>>;
  // plain_reader is asked for only with the five types listed above. Within those, the key gets a
  // precise type only if its reader is the plain one; a string read by a custom reader stays
  // "unknown".
  if constexpr (plain)
    if (k.read == plain_reader<T>()) type = interface_type<T>();
  return {k.key, type, is_optional_arg<Member>::value};
}

template <typename Record>
std::vector<CommandKey> keys_of() {
  // A braced list evaluates its elements left to right, so the keys keep the record's order.
  return std::apply([](const auto&... k) { return std::vector<CommandKey>{key_shape(k)...}; }, Record::keys());
}

// A row's work: run the command, and tell the keys of its record.
struct Route {
  // Plain function pointers let rows with different record types share one type and let the whole
  // table be a constant.
  void (*call)(Invoke&);
  std::vector<CommandKey> (*keys)();
};

// One constant per pair of record and function, so a table row names both once and its caller and
// key list cannot disagree about the record.
template <typename Record, auto Body>
constexpr Route run{&run_command<Record, Body>, &keys_of<Record>};

struct Command {
  std::string_view name;
  Route run;
};

// Adding a command means adding a row here; the lookup index, the name list and the key shapes
// follow from the table. Row order shows in command_names and command_shapes but does not affect
// which command is found.
constexpr Command kCommands[] = {
    {"app_info", run<NoArgs, app_info_command>},
    {"get_signatures", run<NoArgs, get_signatures_command>},
    {"save_signatures", run<SaveSignaturesArgs, save_signatures_command>},
    {"cached_folders", run<CachedFoldersArgs, cached_folders_command>},
    {"cached_messages", run<CachedMessagesArgs, cached_messages_command>},
    {"list_messages", run<ListMessagesArgs, list_messages_command>},
    {"list_folders", run<ListFoldersArgs, list_folders_command>},
    {"service_traits", run<ServiceTraitsArgs, service_traits_command>},
    {"first_page_painted", run<NoArgs, first_page_painted_command>},
    {"save_first_screen", run<SaveFirstScreenArgs, save_first_screen_command>},
    {"focus_main_window", run<NoArgs, focus_main_window_command>},
    {"find_send_addresses", run<FindSendAddressesArgs, find_send_addresses_command>},
    {"send_message", run<SendMessageArgs, send_message_command>},
    {"set_read", run<SetReadArgs, set_read_command>},
    {"set_flag", run<SetFlagArgs, set_flag_command>},
    {"move_messages", run<MoveMessagesArgs, move_messages_command>},
    {"delete_messages", run<DeleteMessagesArgs, delete_messages_command>},
    {"search_messages", run<SearchMessagesArgs, search_messages_command>},
    {"empty_folder", run<EmptyFolderArgs, empty_folder_command>},
    {"create_folder", run<CreateFolderArgs, create_folder_command>},
    {"save_draft", run<SaveDraftArgs, save_draft_command>},
    {"add_password_account", run<AddPasswordAccountArgs, add_password_account_command>},
    {"add_microsoft_account", run<AddMicrosoftAccountArgs, add_microsoft_account_command>},
    {"add_google_account", run<AddGoogleAccountArgs, add_google_account_command>},
    {"reauthorize_account", run<ReauthorizeAccountArgs, reauthorize_account_command>},
    {"update_account", run<UpdateAccountArgs, update_account_command>},
    {"remove_account", run<RemoveAccountArgs, remove_account_command>},
    {"delete_draft", run<DeleteDraftArgs, delete_draft_command>},
    {"get_message", run<MessageArgs, get_message_command>},
    {"raw_message", run<MessageArgs, raw_message_command>},
    {"prefetch_messages", run<MessagesArgs, prefetch_messages_command>},
    {"attachment_data", run<AttachmentArgs, attachment_data_command>},
    {"calendar_invite", run<AttachmentArgs, calendar_invite_command>},
    {"save_attachment", run<AttachmentArgs, save_attachment_command>},
    {"open_attachment", run<AttachmentArgs, open_attachment_command>},
    {"open_file_data", run<OpenFileDataArgs, open_file_data_command>},
    {"builtin_oauth_clients", run<NoArgs, builtin_oauth_clients_command>},
    {"list_accounts", run<NoArgs, list_accounts_command>},
    {"get_ai_settings", run<NoArgs, get_ai_settings_command>},
    {"save_ai_settings", run<SaveAiSettingsArgs, save_ai_settings_command>},
    {"ai_has_key", run<AiProviderArgs, ai_has_key_command>},
    {"set_ai_key", run<SetAiKeyArgs, set_ai_key_command>},
    {"delete_ai_key", run<AiProviderArgs, delete_ai_key_command>},
    {"ai_complete", run<AiCompleteArgs, ai_complete_command>},
    {"test_ai", run<TestAiArgs, test_ai_command>},
    {"list_ai_models", run<ListAiModelsArgs, list_ai_models_command>},
    {"detect_ai_tools", run<NoArgs, detect_ai_tools_command>},
    {"open_compose_window", run<ComposeWindowArgs, open_compose_window_command>},
    {"focus_compose_window", run<ComposeWindowArgs, focus_compose_window_command>},
    {"open_settings_window", run<SettingsWindowArgs, open_settings_window_command>},
    {"update_menu_state", run<MenuStateArgs, update_menu_state_command>},
    {"play_sound", run<PlaySoundArgs, play_sound_command>},
    {"file_icon", run<FileIconArgs, file_icon_command>},
    {"sender_logo", run<SenderLogoArgs, sender_logo_command>},
    {"contacts_status", run<NoArgs, contacts_status_command>},
    {"request_contacts_access", run<NoArgs, request_contacts_access_command>},
    {"search_contacts", run<SearchContactsArgs, search_contacts_command>},
    {"account_contacts", run<NoArgs, account_contacts_command>},
    {"connect_account_contacts", run<AccountContactsArgs, connect_account_contacts_command>},
    {"disconnect_account_contacts", run<AccountContactsArgs, disconnect_account_contacts_command>},
};

constexpr std::size_t kCount = std::size(kCommands);

// Compares each pair of names once. Uniqueness matters because find returns the first match, so a
// second row with the same name would never be reached.
constexpr bool names_are_distinct_and_named() {
  for (std::size_t i = 0; i < kCount; ++i) {
    if (kCommands[i].name.empty()) return false;
    for (std::size_t j = i + 1; j < kCount; ++j)
      if (kCommands[i].name == kCommands[j].name) return false;
  }
  return true;
}
static_assert(names_are_distinct_and_named(), "every command has a name of its own");

// Length of the longest name, now 27 for "disconnect_account_contacts". It sizes the index below
// and bounds the lengths that find may look up.
constexpr std::size_t kLongest = [] {
  std::size_t longest = 0;
  for (const Command& c : kCommands) longest = std::max(longest, c.name.size());
  return longest;
}();

// Dispatch compares a name only with the commands of the same length: the table's positions
// ordered by name length, and where each length's run of them begins. Both are worked out from
// the table when the program is built.
struct ByLength {
  std::array<std::size_t, kCount> order{};
  // The two extra slots allow first[n + 1] to be read for the longest length too: with 27 as the
  // longest, the indexes run from 0 to 28.
  std::array<std::size_t, kLongest + 2> first{};  // first[n]: how many names are shorter than n
};

// A counting sort by name length. "test_ai" is the only name of 7 letters and none is shorter, so
// first[7] is 0 and first[8] is 1. Three names have 8 letters, so first[9] is 4, and order[1] to
// order[3] hold table positions 0, 13 and 14: app_info, set_read and set_flag.
constexpr ByLength kByLength = [] {
  ByLength index;
  // Each length is counted one slot higher, so that the running sum below leaves in first[n] the
  // names shorter than n, without those of length n itself.
  for (const Command& c : kCommands) ++index.first[c.name.size() + 1];
  for (std::size_t n = 1; n < index.first.size(); ++n) index.first[n] += index.first[n - 1];
  // Works on a copy, because the write positions advance as names are placed while first must keep
  // the start of each run.
  std::array<std::size_t, kLongest + 2> next = index.first;
  for (std::size_t i = 0; i < kCount; ++i) index.order[next[kCommands[i].name.size()]++] = i;
  return index;
}();

const Command* find(std::string_view name) {
  const std::size_t n = name.size();
  // Keeps n + 1 inside the index; a longer name cannot match a command anyway.
  if (n > kLongest) return nullptr;
  // A length that no command has gives an empty range and falls through to nullptr. For "set_read"
  // the range is 1 to 3, so at most three names are compared.
  for (std::size_t i = kByLength.first[n]; i < kByLength.first[n + 1]; ++i)
    if (kCommands[kByLength.order[i]].name == name) return &kCommands[kByLength.order[i]];
  return nullptr;
}

}  // namespace

// Every argument failure in this code is worded here, including the missing-key text, so all share
// one prefix.
AppError arg_error(const Invoke& call, std::string_view key, std::string_view reason) {
  return AppError::message("invalid args `" + std::string(key) + "` for command `" + call.name +
                           "`: " + std::string(reason));
}

// These single-argument helpers go through read_key, so a std::optional result type is what makes
// a key optional, just as in a record.
Result<std::string> arg_text(const Invoke& call, std::string_view key) {
  return read_key<std::string>(call, key, platform::json::read_string);
}

Result<std::optional<std::string>> arg_opt_text(const Invoke& call, std::string_view key) {
  return read_key<std::optional<std::string>>(call, key, platform::json::read_string);
}

Result<std::uint32_t> arg_u32(const Invoke& call, std::string_view key) {
  return read_key<std::uint32_t>(call, key, platform::json::read_u32);
}

Result<std::optional<std::uint64_t>> arg_opt_uint(const Invoke& call, std::string_view key) {
  return read_key<std::optional<std::uint64_t>>(call, key, platform::json::read_u64);
}

Result<bool> arg_bool(const Invoke& call, std::string_view key) {
  return read_key<bool>(call, key, platform::json::read_bool);
}

Result<std::vector<std::string>> arg_text_list(const Invoke& call, std::string_view key) {
  return read_key<std::vector<std::string>>(call, key, platform::json::read_string_array);
}

Result<Value> arg_value(const Invoke& call, std::string_view key) { return read_key<Value>(call, key, any_value); }

// An explicit null gives an empty optional here, whereas arg_value hands the null back as a value.
Result<std::optional<Value>> arg_opt_value(const Invoke& call, std::string_view key) {
  return read_key<std::optional<Value>>(call, key, any_value);
}

bool is_command(std::string_view name) { return find(name) != nullptr; }

// The views point at the string literals of the constant table, so they stay valid for the life of
// the program.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  names.reserve(kCount);
  for (const Command& c : kCommands) names.push_back(c.name);
  return names;
}

std::vector<CommandShape> command_shapes() {
  std::vector<CommandShape> shapes;
  shapes.reserve(kCount);
  // The key list is built anew through the row's function pointer on each call, as it is a vector
  // and cannot sit in the constant table.
  for (const Command& c : kCommands) shapes.push_back(CommandShape{c.name, c.run.keys()});
  return shapes;
}

bool invoke_handler(Invoke& call) {
  const Command* c = find(call.name);
  // An unknown name returns before the call is touched, so the caller still holds it whole and can
  // answer it.
  if (!c) return false;
  // For a task command this moves the call into the task, so after a true result the caller must
  // not read the call or reply to it.
  c->run.call(call);
  return true;
}

}  // namespace app
