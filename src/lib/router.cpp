#include "lib/router.hpp"

#include <array>
#include <span>

#include "ai/settings.hpp"
#include "cache/commands.hpp"
#include "lib/account_list.hpp"
#include "lib/app_state.hpp"
#include "lib/run.hpp"
#include "lib/send_as.hpp"
#include "lib/send_message.hpp"
#include "lib/signatures.hpp"
#include "platform/runtime/runtime.hpp"

namespace lib {

using platform::framework::Invoke;
using platform::json::Value;
using platform::runtime::Task;

namespace {

constexpr std::string_view kVersion = "0.1.83";
constexpr std::string_view kBuild = "94e7dbd";

void answer(const Invoke& call, Result<Value> result) {
  if (result)
    call.reply.ok(*result);
  else
    call.reply.err(error::to_string(std::move(result.error())));
}

// A command answered at once on the calling (main) thread.
template <Result<Value> (*Body)(Invoke&)>
void now(Invoke& call) {
  answer(call, Body(call));
}

// A command answered by a task on the async run time. The task owns the whole call; nothing
// awaits or cancels it, and it runs to its end even when the calling window has closed.
template <Task<Result<Value>> (*Body)(Invoke&)>
void task(Invoke& call) {
  platform::runtime::Runtime::shared().spawn([](Invoke c) -> Task<void> {
    Result<Value> result = co_await Body(c);
    answer(c, std::move(result));
  }(std::move(call)));
}

// The shared states, looked up by type. Setup registers them all before the first call.
template <typename T>
std::shared_ptr<T> state() {
  return platform::framework::App::get().state<T>();
}

// ---- bodies kept in the router ----

Result<Value> app_info_body(Invoke&) { return app_info(); }

Result<Value> focus_main_window_body(Invoke&) {
  show_main_window(platform::framework::App::get());
  return Value();
}

Result<Value> get_signatures_body(Invoke&) {
  auto dir = platform::framework::app_data_dir();
  if (!dir) return fail(AppError::message(dir.error()));
  return get_signatures(*dir);
}

Result<Value> save_signatures_body(Invoke& call) {
  auto raw = arg_value(call, "settings");
  if (!raw) return fail(raw.error());
  auto settings = SignatureSettings::deserialize(*raw);
  if (!settings) return fail(arg_error(call, "settings", settings.error()));
  auto dir = platform::framework::app_data_dir();
  if (!dir) return fail(AppError::message(dir.error()));
  return save_signatures(*dir, *settings);
}

// The cached answers are compact JSON already; a missing or damaged file is null, never an error.
Result<Value> cached_answer(const std::expected<std::string, std::string>& text) {
  if (!text) return Value(nullptr);
  auto v = platform::json::parse(*text);
  if (!v) return Value(nullptr);
  return std::move(*v);
}

Task<Result<Value>> cached_folders_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  std::filesystem::path root = state<AppState>()->cache_root;
  // The file read goes to the blocking pool. The job is a named local: g++ 12 mishandles a
  // capturing lambda temporary inside a co_await expression.
  auto job = [root, id = *account] { return cache::cached_folders(root, id); };
  auto text = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  co_return cached_answer(text);
}

Task<Result<Value>> cached_messages_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto folder = arg_text(call, "folderId");
  if (!folder) co_return fail(folder.error());
  std::filesystem::path root = state<AppState>()->cache_root;
  auto job = [root, id = *account, folder = *folder] { return cache::cached_messages(root, id, folder); };
  auto text = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  co_return cached_answer(text);
}

Task<Result<Value>> find_send_addresses_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto app = state<AppState>();
  co_return co_await find_send_addresses(*app, std::move(*account));
}

Task<Result<Value>> send_message_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto raw = arg_value(call, "message");
  if (!raw) co_return fail(raw.error());
  auto message = OutgoingMessage::deserialize(*raw);
  if (!message) co_return fail(arg_error(call, "message", message.error()));
  auto sent_folder = arg_opt_text(call, "sentFolderId");
  if (!sent_folder) co_return fail(sent_folder.error());
  auto app = state<AppState>();
  auto sent = co_await send_message(*app, std::move(*account), std::move(*message), std::move(*sent_folder));
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Value();
}

// No data folder means no oauth-clients.json, so no built-in clients.
Result<Value> builtin_oauth_clients_body(Invoke&) {
  auto dir = platform::framework::app_data_dir();
  if (!dir) return builtin_oauth_clients(oauth::BuiltinClients{});
  return builtin_oauth_clients(*dir);
}

Task<Result<Value>> list_accounts_body(Invoke&) {
  auto app = state<AppState>();
  co_return co_await list_accounts(*app);
}

// ---- AI settings and keys (answered at once; the keychain calls are short) ----

Result<ai::AiProvider> provider_arg(const Invoke& call) {
  auto raw = arg_value(call, "provider");
  if (!raw) return fail(raw.error());
  auto provider = ai::read_provider(*raw);
  if (!provider) return fail(arg_error(call, "provider", provider.error()));
  return *provider;
}

Result<Value> get_ai_settings_body(Invoke&) {
  auto dir = platform::framework::app_data_dir();
  if (!dir) return fail(AppError::message(dir.error()));
  return ai::settings_value(ai::load_settings(*dir));
}

Result<Value> save_ai_settings_body(Invoke& call) {
  auto raw = arg_value(call, "settings");
  if (!raw) return fail(raw.error());
  auto settings = ai::read_settings(*raw);
  if (!settings) return fail(arg_error(call, "settings", settings.error()));
  auto dir = platform::framework::app_data_dir();
  if (!dir) return fail(AppError::message(dir.error()));
  auto saved = ai::save_settings(*dir, *settings);
  if (!saved) return fail(saved.error());
  return Value();
}

Result<Value> ai_has_key_body(Invoke& call) {
  auto provider = provider_arg(call);
  if (!provider) return fail(provider.error());
  return Value(ai::has_key(*provider));
}

Result<Value> set_ai_key_body(Invoke& call) {
  auto provider = provider_arg(call);
  if (!provider) return fail(provider.error());
  auto key = arg_text(call, "key");
  if (!key) return fail(key.error());
  auto stored = ai::set_key(*provider, *key);
  if (!stored) return fail(stored.error());
  return Value();
}

Result<Value> delete_ai_key_body(Invoke& call) {
  auto provider = provider_arg(call);
  if (!provider) return fail(provider.error());
  ai::delete_key(*provider);
  return Value();
}

// ---- the command table ----

struct Command {
  std::string_view name;
  void (*run)(Invoke&);
};

// Dispatch compares a name only with the commands of the same length.
constexpr Command kCommands[] = {
    {"app_info", now<app_info_body>},
    {"get_signatures", now<get_signatures_body>},
    {"save_signatures", now<save_signatures_body>},
    {"cached_folders", task<cached_folders_body>},
    {"cached_messages", task<cached_messages_body>},
    {"focus_main_window", now<focus_main_window_body>},
    {"find_send_addresses", task<find_send_addresses_body>},
    {"send_message", task<send_message_body>},
    {"builtin_oauth_clients", now<builtin_oauth_clients_body>},
    {"list_accounts", task<list_accounts_body>},
    {"get_ai_settings", now<get_ai_settings_body>},
    {"save_ai_settings", now<save_ai_settings_body>},
    {"ai_has_key", now<ai_has_key_body>},
    {"set_ai_key", now<set_ai_key_body>},
    {"delete_ai_key", now<delete_ai_key_body>},
};

constexpr std::size_t kMinLength = 7;   // test_ai
constexpr std::size_t kMaxLength = 27;  // disconnect_account_contacts

struct ByLength {
  std::array<std::array<const Command*, std::size(kCommands)>, kMaxLength + 1> names{};
  std::array<std::size_t, kMaxLength + 1> count{};
  ByLength() {
    for (const Command& c : kCommands) {
      std::size_t n = c.name.size();
      names[n][count[n]++] = &c;
    }
  }
};

const Command* find(std::string_view name) {
  if (name.size() < kMinLength || name.size() > kMaxLength) return nullptr;
  static const ByLength index;
  std::size_t n = name.size();
  for (std::size_t i = 0; i < index.count[n]; ++i)
    if (index.names[n][i]->name == name) return index.names[n][i];
  return nullptr;
}

const Value* lookup(const Invoke& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

AppError missing(const Invoke& call, std::string_view key) {
  return arg_error(call, key, "command " + call.name + " missing required key " + std::string(key));
}

template <typename T>
Result<T> read_required(const Invoke& call, std::string_view key,
                        platform::json::Read<T> (*reader)(const Value&)) {
  const Value* v = lookup(call, key);
  if (!v || v->is_null()) return fail(missing(call, key));
  auto r = reader(*v);
  if (!r) return fail(arg_error(call, key, r.error()));
  return std::move(*r);
}

}  // namespace

AppError arg_error(const Invoke& call, std::string_view key, std::string_view reason) {
  return AppError::message("invalid args `" + std::string(key) + "` for command `" + call.name +
                           "`: " + std::string(reason));
}

Result<std::string> arg_text(const Invoke& call, std::string_view key) {
  return read_required<std::string>(call, key, platform::json::read_string);
}

Result<std::optional<std::string>> arg_opt_text(const Invoke& call, std::string_view key) {
  const Value* v = lookup(call, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  auto r = platform::json::read_string(*v);
  if (!r) return fail(arg_error(call, key, r.error()));
  return std::optional<std::string>(std::move(*r));
}

Result<std::uint32_t> arg_u32(const Invoke& call, std::string_view key) {
  return read_required<std::uint32_t>(call, key, platform::json::read_u32);
}

Result<std::optional<std::uint64_t>> arg_opt_uint(const Invoke& call, std::string_view key) {
  const Value* v = lookup(call, key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>{};
  auto r = platform::json::read_u64(*v);
  if (!r) return fail(arg_error(call, key, r.error()));
  return std::optional<std::uint64_t>(*r);
}

Result<bool> arg_bool(const Invoke& call, std::string_view key) {
  return read_required<bool>(call, key, platform::json::read_bool);
}

Result<std::vector<std::string>> arg_text_list(const Invoke& call, std::string_view key) {
  return read_required<std::vector<std::string>>(call, key, platform::json::read_string_array);
}

Result<Value> arg_value(const Invoke& call, std::string_view key) {
  const Value* v = lookup(call, key);
  if (!v || v->is_null()) return fail(missing(call, key));
  return *v;
}

Result<std::optional<Value>> arg_opt_value(const Invoke& call, std::string_view key) {
  const Value* v = lookup(call, key);
  if (!v || v->is_null()) return std::optional<Value>{};
  return std::optional<Value>(*v);
}

Value app_info() {
  Value v = Value::object();
  v["version"] = kVersion;
  v["build"] = kBuild;
  return v;
}

bool is_command(std::string_view name) { return find(name) != nullptr; }

bool invoke_handler(Invoke& call) {
  const Command* c = find(call.name);
  if (!c) return false;
  c->run(call);
  return true;
}

}  // namespace lib
