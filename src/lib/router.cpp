/*
 * Turns a named call with JSON arguments into one of the application's commands and answers it
 * with a value or an error text. invoke_handler finds the name in a fixed table and runs its
 * entry, which wraps a body function: now runs the body on the calling thread, task and task_text
 * run it on the async run time. A body reads its arguments first and stops at the first bad one,
 * so a refused call has changed nothing. It then fetches the shared states by type and passes them
 * to the function that does the work.
 */
#include "lib/router.hpp"

#include <array>
#include <cstdio>
#include <span>

#include "ai/assistant.hpp"
#include "ai/services.hpp"
#include "ai/settings.hpp"
#include "ai/tools.hpp"
#include "cache/commands.hpp"
#include "cache/records.hpp"
#include "contacts/contacts.hpp"
#include "lib/account_list.hpp"
#include "lib/app_state.hpp"
#include "lib/app_windows.hpp"
#include "lib/listing.hpp"
#include "lib/run.hpp"
#include "lib/send_as.hpp"
#include "lib/send_message.hpp"
#include "lib/server_changes.hpp"
#include "lib/folder_commands.hpp"
#include "lib/drafts.hpp"
#include "lib/message_detail.hpp"
#include "lib/reading.hpp"
#include "lib/attachments.hpp"
#include "lib/add_account.hpp"
#include "lib/account_changes.hpp"
#include "lib/oauth_accounts.hpp"
#include "watch/watch.hpp"
#include "lib/signatures.hpp"
#include "logos/logos.hpp"
#include "platform/runtime/runtime.hpp"
#include "recent/recent.hpp"

namespace lib {

using platform::framework::Invoke;
using platform::json::Value;
using platform::runtime::Task;

namespace {

constexpr std::string_view kVersion = "0.1.83";
constexpr std::string_view kBuild = "94e7dbd";

// Turns a finished result into the call's reply. The result is taken by value so that the error
// can be moved into its text.
void answer(const Invoke& call, Result<Value> result) {
  if (result)
    call.reply.ok(*result);
  else
    call.reply.err(error::to_string(std::move(result.error())));
}

// A command answered at once on the calling (main) thread.
template <Result<Value> (*Body)(Invoke&)>
void now(Invoke& call) {
  // The calling thread is held until the body returns, so a body that waits on a server or a slow
  // program belongs under task instead.
  answer(call, Body(call));
}

// A command answered by a task on the async run time. The task owns the whole call; nothing
// awaits or cancels it, and it runs to its end even when the calling window has closed.
template <Task<Result<Value>> (*Body)(Invoke&)>
void task(Invoke& call) {
  // The lambda captures nothing and takes the call as a parameter, because a coroutine keeps its
  // parameters in its own frame while captures would die with this temporary lambda. Body gets a
  // reference to that parameter, so it may use the call after any of its own awaits.
  platform::runtime::Runtime::shared().spawn([](Invoke c) -> Task<void> {
    Result<Value> result;
    // A library exception that escaped a body still answers the call with its text.
    try {
      result = co_await Body(c);
    } catch (const std::exception& e) {
      result = fail(AppError::message(e.what()));
    }
    // The reply is sent outside the try block, so an exception thrown while replying is not caught
    // and answered a second time.
    answer(c, std::move(result));
  }(std::move(call)));
}

// A task whose body writes its success answer as compact JSON text itself.
template <Task<Result<std::string>> (*Body)(Invoke&)>
void task_text(Invoke& call) {
  // The call is kept in the coroutine's frame as in task. Nothing here checks the text before
  // ok_text, so the body must return well-formed JSON; in exchange no Value tree is built for a
  // long page.
  platform::runtime::Runtime::shared().spawn([](Invoke c) -> Task<void> {
    Result<std::string> result;
    try {
      result = co_await Body(c);
    } catch (const std::exception& e) {
      result = fail(AppError::message(e.what()));
    }
    if (result)
      c.reply.ok_text(std::move(*result));
    else
      c.reply.err(error::to_string(std::move(result.error())));
  }(std::move(call)));
}

// The shared states, looked up by type. Setup registers them all before the first call.
template <typename T>
std::shared_ptr<T> state() {
  // Bodies that await keep this pointer in a local, because the functions they call take the state
  // by reference and the local holds it in place until they are done.
  return platform::framework::App::get().state<T>();
}

// ---- bodies kept in the router ----

Result<Value> app_info_body(Invoke&) { return app_info(); }

Result<Value> focus_main_window_body(Invoke&) {
  show_main_window(platform::framework::App::get());
  return Value();
}

// Having no data folder is an error here, unlike in builtin_oauth_clients_body, which answers
// without one.
Result<Value> get_signatures_body(Invoke&) {
  auto dir = platform::framework::app_data_dir();
  if (!dir) return fail(AppError::message(dir.error()));
  return get_signatures(*dir);
}

Result<Value> save_signatures_body(Invoke& call) {
  auto raw = arg_value(call, "settings");
  if (!raw) return fail(raw.error());
  // A missing argument has been refused above; this refuses one of the wrong shape. Both errors
  // pass through arg_error, so the interface sees the same wording. The settings are decoded
  // before the folder is looked up and anything is saved.
  auto settings = SignatureSettings::deserialize(*raw);
  if (!settings) return fail(arg_error(call, "settings", settings.error()));
  auto dir = platform::framework::app_data_dir();
  if (!dir) return fail(AppError::message(dir.error()));
  return save_signatures(*dir, *settings);
}

// The cached answers are compact JSON already; a missing or damaged file is null, never an error.
Result<Value> cached_answer(const std::expected<std::string, std::string>& text) {
  if (!text) return Value(nullptr);
  // The text is parsed before it is answered, so a file cut off in the middle gives null rather
  // than broken JSON.
  auto v = platform::json::parse(*text);
  if (!v) return Value(nullptr);
  return std::move(*v);
}

Task<Result<Value>> cached_folders_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  // The root is copied out of the state and the job copies it again with the id, so the blocking
  // thread touches neither AppState nor the call.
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
  // The job owns copies of all three values for the same reason as in cached_folders_body. The
  // folder capture is a new string that hides the outer Result of the same name.
  auto job = [root, id = *account, folder = *folder] { return cache::cached_messages(root, id, folder); };
  auto text = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  co_return cached_answer(text);
}

Task<Result<std::string>> list_messages_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto folder = arg_text(call, "folderId");
  if (!folder) co_return fail(folder.error());
  // Offset and limit are both required; no default page size is filled in here.
  auto offset = arg_u32(call, "offset");
  if (!offset) co_return fail(offset.error());
  auto limit = arg_u32(call, "limit");
  if (!limit) co_return fail(limit.error());
  auto app = state<AppState>();
  auto recent = state<recent::RecentAddresses>();
  // The strings are moved out of their Result wrappers, so account and folder must not be read
  // after this line.
  auto page = co_await list_messages(*app, *recent, std::move(*account), std::move(*folder), *offset, *limit);
  app->first_listing.open();
  if (!page) co_return fail(std::move(page.error()));
  co_return platform::json::to_compact(*page);
}

Task<Result<std::string>> list_folders_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto app = state<AppState>();
  auto folders = co_await list_folders(*app, std::move(*account));
  if (!folders) co_return fail(std::move(folders.error()));
  // The writer appends to this string, so it is declared first and returned once the whole list is
  // written. The reserved 128 bytes are only a starting size.
  std::string out;
  out.reserve(128);
  platform::json::Writer w(out);
  platform::json::write_folder_list(w, *folders);
  co_return out;
}

Task<Result<Value>> find_send_addresses_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto app = state<AppState>();
  // The inner Result already has the answer's type, so its value or error goes out unchanged.
  co_return co_await find_send_addresses(*app, std::move(*account));
}

// The accountId, folderId and messageIds arguments that every change to messages names first.
struct MessagesArgs {
  std::string account, folder;
  std::vector<std::string> ids;
};

// The reading order decides which error is answered when several arguments are bad: a call without
// accountId and messageIds hears about accountId only.
Result<MessagesArgs> messages_args(const Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) return fail(account.error());
  auto folder = arg_text(call, "folderId");
  if (!folder) return fail(folder.error());
  auto ids = arg_text_list(call, "messageIds");
  if (!ids) return fail(ids.error());
  return MessagesArgs{std::move(*account), std::move(*folder), std::move(*ids)};
}

// A command whose success answers null.
Result<Value> null_answer(Result<void> done) {
  if (!done) return fail(std::move(done.error()));
  return Value();
}

// The message is decoded in full before the state is fetched, so a malformed one is answered as an
// argument error and never reaches send_message.
Task<Result<Value>> send_message_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto raw = arg_value(call, "message");
  if (!raw) co_return fail(raw.error());
  auto message = OutgoingMessage::deserialize(*raw);
  if (!message) co_return fail(arg_error(call, "message", message.error()));
  // A missing sentFolderId and a null one both arrive as an empty optional; a value of another
  // type is still an error.
  auto sent_folder = arg_opt_text(call, "sentFolderId");
  if (!sent_folder) co_return fail(sent_folder.error());
  auto app = state<AppState>();
  auto sent = co_await send_message(*app, std::move(*account), std::move(*message), std::move(*sent_folder));
  co_return null_answer(std::move(sent));
}

Task<Result<Value>> set_read_body(Invoke& call) {
  auto target = messages_args(call);
  if (!target) co_return fail(target.error());
  auto read = arg_bool(call, "read");
  if (!read) co_return fail(read.error());
  auto app = state<AppState>();
  // Each member of target is moved on its own. The struct stays in the frame but its strings and
  // list are spent, so nothing below may read them.
  auto done = co_await set_read(*app, std::move(target->account), std::move(target->folder), std::move(target->ids), *read);
  co_return null_answer(std::move(done));
}

Task<Result<Value>> set_flag_body(Invoke& call) {
  auto target = messages_args(call);
  if (!target) co_return fail(target.error());
  // The colour may be absent, which read_flag_color gives as an empty optional; set_flag receives
  // that as it is.
  auto color = read_flag_color(call);
  if (!color) co_return fail(color.error());
  auto app = state<AppState>();
  auto done = co_await set_flag(*app, std::move(target->account), std::move(target->folder), std::move(target->ids), *color);
  co_return null_answer(std::move(done));
}

Task<Result<Value>> move_messages_body(Invoke& call) {
  auto target = messages_args(call);
  if (!target) co_return fail(target.error());
  // The destination is required, while the trash folder of delete_messages_body may be left out.
  auto dest = arg_text(call, "destFolderId");
  if (!dest) co_return fail(dest.error());
  auto app = state<AppState>();
  auto done = co_await move_messages(*app, std::move(target->account), std::move(target->folder), std::move(target->ids),
                                     std::move(*dest));
  co_return null_answer(std::move(done));
}

Task<Result<Value>> delete_messages_body(Invoke& call) {
  auto target = messages_args(call);
  if (!target) co_return fail(target.error());
  // Without a trash folder the call still goes through, and delete_messages decides what an empty
  // optional leads to.
  auto trash = arg_opt_text(call, "trashFolderId");
  if (!trash) co_return fail(trash.error());
  auto app = state<AppState>();
  auto done = co_await delete_messages(*app, std::move(target->account), std::move(target->folder), std::move(target->ids),
                                       std::move(*trash));
  co_return null_answer(std::move(done));
}

Task<Result<std::string>> search_messages_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto folder = arg_text(call, "folderId");
  if (!folder) co_return fail(folder.error());
  auto query = arg_text(call, "query");
  if (!query) co_return fail(query.error());
  auto app = state<AppState>();
  auto recent = state<recent::RecentAddresses>();
  auto page = co_await search_messages(*app, *recent, std::move(*account), std::move(*folder), std::move(*query));
  if (!page) co_return fail(std::move(page.error()));
  // The answer is a cache::MessagePage, the type list_messages_body writes too, so the interface
  // can read both pages in the same way.
  co_return platform::json::to_compact(*page);
}

Task<Result<Value>> empty_folder_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto folder = arg_text(call, "folderId");
  if (!folder) co_return fail(folder.error());
  auto app = state<AppState>();
  auto done = co_await empty_folder(*app, std::move(*account), std::move(*folder));
  co_return null_answer(std::move(done));
}

Task<Result<std::string>> create_folder_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  // The name is passed on as received. Trimming it and refusing an empty one or control characters
  // is left to create_folder, so the rule stands in one place.
  auto name = arg_text(call, "name");
  if (!name) co_return fail(name.error());
  auto parent = arg_opt_text(call, "parentId");
  if (!parent) co_return fail(parent.error());
  auto app = state<AppState>();
  auto folder = co_await create_folder(*app, std::move(*account), std::move(*name), std::move(*parent));
  if (!folder) co_return fail(std::move(folder.error()));
  co_return platform::json::to_compact(*folder);
}

Task<Result<Value>> save_draft_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto raw = arg_value(call, "message");
  if (!raw) co_return fail(raw.error());
  auto message = OutgoingMessage::deserialize(*raw);
  if (!message) co_return fail(arg_error(call, "message", message.error()));
  auto drafts = arg_text(call, "draftsFolderId");
  if (!drafts) co_return fail(drafts.error());
  // A composition that has no saved draft yet leaves this out or sends null; both give an empty
  // optional.
  auto replace = arg_opt_text(call, "replaceId");
  if (!replace) co_return fail(replace.error());
  auto trash = arg_opt_text(call, "trashFolderId");
  if (!trash) co_return fail(trash.error());
  auto app = state<AppState>();
  auto id = co_await save_draft(*app, std::move(*account), std::move(*message), std::move(*drafts), std::move(*replace),
                                std::move(*trash));
  if (!id) co_return fail(std::move(id.error()));
  // The id is answered as a JSON string, and the interface sends it back as replaceId with the
  // next save.
  co_return Value(std::move(*id));
}

Task<Result<Value>> delete_draft_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto drafts = arg_text(call, "draftsFolderId");
  if (!drafts) co_return fail(drafts.error());
  // The draft's id is required here, unlike the replaceId of a save: without it there is nothing
  // to delete.
  auto draft = arg_text(call, "draftId");
  if (!draft) co_return fail(draft.error());
  auto trash = arg_opt_text(call, "trashFolderId");
  if (!trash) co_return fail(trash.error());
  auto app = state<AppState>();
  auto removed =
      co_await delete_draft(*app, std::move(*account), std::move(*drafts), std::move(*draft), std::move(*trash));
  co_return null_answer(std::move(removed));
}

Task<Result<std::string>> get_message_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto folder = arg_text(call, "folderId");
  if (!folder) co_return fail(folder.error());
  auto message = arg_text(call, "messageId");
  if (!message) co_return fail(message.error());
  auto app = state<AppState>();
  auto detail = co_await get_message(*app, std::move(*account), std::move(*folder), std::move(*message));
  if (!detail) co_return fail(std::move(detail.error()));
  // The detail is written straight to JSON text, which is why the table runs this body under
  // task_text.
  co_return write_message_detail(*detail);
}

Task<Result<std::string>> prefetch_messages_body(Invoke& call) {
  // The three arguments are the ones the message changes take, so messages_args serves here too
  // although nothing is changed.
  auto target = messages_args(call);
  if (!target) co_return fail(target.error());
  auto app = state<AppState>();
  auto details = co_await prefetch_messages(*app, std::move(target->account), std::move(target->folder), std::move(target->ids));
  if (!details) co_return fail(std::move(details.error()));
  co_return write_message_details(*details);
}

Task<Result<Value>> raw_message_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto folder = arg_text(call, "folderId");
  if (!folder) co_return fail(folder.error());
  auto message = arg_text(call, "messageId");
  if (!message) co_return fail(message.error());
  auto app = state<AppState>();
  auto text = co_await raw_message(*app, std::move(*account), std::move(*folder), std::move(*message));
  if (!text) co_return fail(std::move(text.error()));
  // The raw message is plain text, not JSON, so it has to become a string Value and the table must
  // use task. Under task_text it would go out without quotes or escapes.
  co_return Value(std::move(*text));
}

// attachment_data and calendar_invite take the same four ids.
template <Task<Result<Value>> (*Command)(AppState&, std::string, std::string, std::string, std::string)>
Task<Result<Value>> attachment_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto folder = arg_text(call, "folderId");
  if (!folder) co_return fail(folder.error());
  auto message = arg_text(call, "messageId");
  if (!message) co_return fail(message.error());
  auto attachment = arg_text(call, "attachmentId");
  if (!attachment) co_return fail(attachment.error());
  auto app = state<AppState>();
  // Command is a template argument, so each use in the table is a function of its own that fits
  // the plain pointer in the table. Inside this body the local named answer hides the function
  // answer.
  auto answer = co_await Command(*app, std::move(*account), std::move(*folder), std::move(*message),
                                 std::move(*attachment));
  co_return answer;
}

Task<Result<Value>> open_file_data_body(Invoke& call) {
  auto name = arg_text(call, "name");
  if (!name) co_return fail(name.error());
  auto data = arg_text(call, "data");
  if (!data) co_return fail(data.error());
  // The places live in this frame, so they last until open_file_data is done. No account and no
  // shared state is involved, because the data comes with the call.
  Places places = Places::desktop();
  auto opened = co_await open_file_data(places, std::move(*name), std::move(*data));
  co_return opened;
}

Task<Result<Value>> add_password_account_body(Invoke& call) {
  auto raw = arg_value(call, "input");
  if (!raw) co_return fail(raw.error());
  auto input = read_new_password_account(*raw);
  if (!input) co_return fail(arg_error(call, "input", input.error()));
  auto app = state<AppState>();
  auto watchers = state<watch::Watchers>();
  // The callback owns a copy of the shared pointer, so it stays usable for as long as
  // add_password_account keeps it. With no Watchers registered the pointer is null and the
  // callback does nothing.
  auto start = [watchers](const std::string& id) {
    if (watchers) watchers->start_account(id);
  };
  co_return co_await add_password_account(*app, std::move(*input), std::move(start));
}

// The account commands start and stop watchers through the registered Watchers.
AccountHooks account_hooks() {
  // Both callbacks share this pointer and test it when they run, so the commands need not know
  // whether watchers exist.
  auto watchers = state<watch::Watchers>();
  AccountHooks hooks;
  hooks.start_watcher = [watchers](const std::string& id) {
    if (watchers) watchers->start_account(id);
  };
  hooks.stop_watcher = [watchers](const std::string& id) {
    if (watchers) watchers->stop_account(id);
  };
  return hooks;
}

// Gathers what the sign-in commands share. The client file is asked for again with each call, and
// without a data folder the built-in clients keep their default value.
OAuthAccountSettings oauth_account_settings() {
  OAuthAccountSettings settings;
  if (auto dir = platform::framework::app_data_dir()) settings.builtin = oauth::load_builtin_clients(*dir);
  settings.hooks = account_hooks();
  return settings;
}

Task<Result<Value>> add_microsoft_account_body(Invoke& call) {
  // All three arguments are optional. They go on as empty optionals when absent or null, and
  // add_microsoft_account settles what takes their place.
  auto client = arg_opt_text(call, "clientId");
  if (!client) co_return fail(client.error());
  auto tenant = arg_opt_text(call, "tenant");
  if (!tenant) co_return fail(tenant.error());
  auto name = arg_opt_text(call, "name");
  if (!name) co_return fail(name.error());
  auto app = state<AppState>();
  auto settings = oauth_account_settings();
  co_return co_await add_microsoft_account(*app, std::move(*client), std::move(*tenant), std::move(*name),
                                           std::move(settings));
}

Task<Result<Value>> add_google_account_body(Invoke& call) {
  auto client = arg_opt_text(call, "clientId");
  if (!client) co_return fail(client.error());
  // A secret is read here but not for Microsoft, whose command takes a tenant instead. The error
  // for a wrong type names the argument.
  auto secret = arg_opt_text(call, "clientSecret");
  if (!secret) co_return fail(secret.error());
  auto name = arg_opt_text(call, "name");
  if (!name) co_return fail(name.error());
  auto app = state<AppState>();
  auto settings = oauth_account_settings();
  co_return co_await add_google_account(*app, std::move(*client), std::move(*secret), std::move(*name),
                                        std::move(settings));
}

Task<Result<Value>> reauthorize_account_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto app = state<AppState>();
  // Reauthorizing takes its settings from the same helper as adding an account, so both use the
  // same clients and the same watcher callbacks.
  auto settings = oauth_account_settings();
  co_return co_await reauthorize_account(*app, std::move(*account), std::move(settings));
}

Task<Result<Value>> update_account_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto raw = arg_value(call, "changes");
  if (!raw) co_return fail(raw.error());
  // The changes are decoded as a whole before the account is touched, so one bad field refuses the
  // call and no part of it is applied.
  auto changes = read_account_changes(*raw);
  if (!changes) co_return fail(arg_error(call, "changes", changes.error()));
  auto app = state<AppState>();
  auto hooks = account_hooks();
  co_return co_await update_account(*app, std::move(*account), std::move(*changes), std::move(hooks));
}

Task<Result<Value>> remove_account_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto app = state<AppState>();
  // Removal is handed the recent-correspondents store and the watcher callbacks as well as the
  // account list, since the account id is known to all three.
  auto recent = state<recent::RecentAddresses>();
  auto hooks = account_hooks();
  co_return co_await remove_account(*app, *recent, std::move(*account), std::move(hooks));
}

// No data folder means no oauth-clients.json, so no built-in clients.
Result<Value> builtin_oauth_clients_body(Invoke&) {
  auto dir = platform::framework::app_data_dir();
  if (!dir) return builtin_oauth_clients(oauth::BuiltinClients{});
  return builtin_oauth_clients(*dir);
}

Task<Result<Value>> list_accounts_body(Invoke&) {
  auto app = state<AppState>();
  // No account lookup or argument can fail here; the Result of list_accounts is passed on as it
  // is.
  co_return co_await list_accounts(*app);
}

// The interface treats every error as no logo; network failures are answered as null.
Task<Result<Value>> sender_logo_body(Invoke& call) {
  auto domain = arg_text(call, "domain");
  if (!domain) co_return fail(domain.error());
  auto logos = state<logos::Logos>();
  auto found = co_await logos->sender_logo(std::move(*domain));
  // There are three outcomes: an error, a successful search that found no logo, and a logo. The
  // first star reaches the optional, the second its content, so the empty optional must be
  // answered before the last line reads it.
  if (!found) co_return fail(found.error());
  if (!*found) co_return Value(nullptr);
  co_return Value(std::move(**found));
}

// ---- AI settings and keys (answered at once; the keychain calls are short) ----

Result<ai::AiProvider> provider_arg(const Invoke& call) {
  // The AI commands that name a provider share this reader, so a bad provider is refused with the
  // same text in each of them.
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
  // The settings are decoded before they are saved, so a malformed value leaves the stored ones as
  // they were.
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
  // The answer is only true or false; the key itself is not part of it.
  return Value(ai::has_key(*provider));
}

Result<Value> set_ai_key_body(Invoke& call) {
  auto provider = provider_arg(call);
  if (!provider) return fail(provider.error());
  // The provider is read first, so a key that comes with a bad provider is neither read nor
  // stored.
  auto key = arg_text(call, "key");
  if (!key) return fail(key.error());
  auto stored = ai::set_key(*provider, *key);
  if (!stored) return fail(stored.error());
  return Value();
}

Result<Value> delete_ai_key_body(Invoke& call) {
  auto provider = provider_arg(call);
  if (!provider) return fail(provider.error());
  // No result is looked at here, so once the provider has been read the answer is null.
  ai::delete_key(*provider);
  return Value();
}

// ---- AI completions, model lists and tools (tasks: they wait on servers and programs) ----

Task<Result<Value>> ai_complete_body(Invoke& call) {
  auto prompt = arg_text(call, "prompt");
  if (!prompt) co_return fail(prompt.error());
  auto system = arg_opt_text(call, "system");
  if (!system) co_return fail(system.error());
  auto dir = platform::framework::app_data_dir();
  if (!dir) co_return fail(AppError::message(dir.error()));
  // The values are moved out of their Result wrappers into locals of their plain types, and from
  // there into ai_complete. The Result variables are spent from here on.
  std::filesystem::path data_dir = std::move(*dir);
  std::string text = std::move(*prompt);
  std::optional<std::string> system_text = std::move(*system);
  // A default Tuning leaves every setting of ai_complete at its own default; the call cannot
  // change them.
  ai::Tuning tuning;
  auto answer = co_await ai::ai_complete(std::move(data_dir), std::move(text), std::move(system_text), std::move(tuning));
  if (!answer) co_return fail(answer.error());
  co_return Value(std::move(*answer));
}

Task<Result<Value>> test_ai_body(Invoke& call) {
  auto raw = arg_opt_value(call, "settings");
  if (!raw) co_return fail(raw.error());
  std::optional<ai::AiSettings> settings;
  // The first star reaches the optional and the second the JSON value. Absent or null settings
  // leave the local empty; settings that are given are decoded and passed to test_ai without being
  // saved here.
  if (*raw) {
    auto read = ai::read_settings(**raw);
    if (!read) co_return fail(arg_error(call, "settings", read.error()));
    settings = std::move(*read);
  }
  auto dir = platform::framework::app_data_dir();
  if (!dir) co_return fail(AppError::message(dir.error()));
  std::filesystem::path data_dir = std::move(*dir);
  ai::Tuning tuning;
  auto answer = co_await ai::test_ai(std::move(data_dir), std::move(settings), std::move(tuning));
  if (!answer) co_return fail(answer.error());
  co_return Value(std::move(*answer));
}

Task<Result<Value>> list_ai_models_body(Invoke& call) {
  auto provider = provider_arg(call);
  if (!provider) co_return fail(provider.error());
  auto base = arg_text(call, "baseUrl");
  if (!base) co_return fail(base.error());
  // The key is optional and an empty one is passed on, so the request is not refused here for lack
  // of a key.
  auto key = arg_opt_text(call, "apiKey");
  if (!key) co_return fail(key.error());
  std::string base_url = std::move(*base);
  std::optional<std::string> api_key = std::move(*key);
  ai::Tuning tuning;
  auto names = co_await ai::list_models(*provider, std::move(base_url), std::move(api_key), std::move(tuning));
  if (!names) co_return fail(names.error());
  // The answer starts out as an array, so a service with no models answers an empty list rather
  // than null.
  Value out = Value::array();
  for (auto& n : *names) out.push_back(std::move(n));
  co_return out;
}

Task<Result<Value>> detect_ai_tools_body(Invoke&) {
  ai::Tuning tuning;
  auto tools = co_await ai::detect_tools(std::move(tuning));
  // There is no error branch: whatever detect_tools returns is turned into a value, and the answer
  // is a success.
  co_return ai::detected_value(tools);
}

// ---- contacts and address suggestions ----

// Where the contacts commands read the built-in sign-in clients from; no data folder means none.
contacts::Tuning contacts_tuning() {
  contacts::Tuning tuning;
  if (auto dir = platform::framework::app_data_dir()) tuning.data_dir = std::move(*dir);
  return tuning;
}

Result<Value> contacts_status_body(Invoke&) { return Value(contacts::authorization_status()); }

Task<Result<Value>> request_contacts_access_body(Invoke&) {
  // The request runs on the blocking pool because it may wait for the user to decide, which would
  // otherwise hold up the run time's other tasks.
  auto granted = co_await platform::runtime::Runtime::shared().blocking(contacts::request_access);
  // A request that failed and one that was refused both answer false.
  co_return Value(granted && *granted);
}

Task<Result<std::string>> search_contacts_body(Invoke& call) {
  auto query = arg_text(call, "query");
  if (!query) co_return fail(query.error());
  // The limit is read as 64 bits and may be missing; contacts::kDefaultLimit then stands in for it
  // below. A limit of the wrong type is still an error.
  auto limit = arg_opt_uint(call, "limit");
  if (!limit) co_return fail(limit.error());
  auto raw = arg_opt_value(call, "sources");
  if (!raw) co_return fail(raw.error());
  contacts::Sources sources;
  // Absent or null sources keep the default contacts::Sources; given ones replace it as a whole.
  if (*raw) {
    auto read = contacts::read_sources(**raw);
    if (!read) co_return fail(arg_error(call, "sources", read.error()));
    sources = *read;
  }
  const std::uint64_t count = limit->value_or(contacts::kDefaultLimit);
  auto contacts_state = state<contacts::ContactsState>();
  auto app = state<AppState>();
  auto recent = state<recent::RecentAddresses>();
  const contacts::Tuning tuning = contacts_tuning();
  // Suggestions never answer an error once the arguments were read.
  std::vector<contacts::Contact> found;
  // The list is declared before the try block, so an exception leaves it empty. The text goes to
  // stderr and the interface gets an empty list of suggestions.
  try {
    found = co_await contacts::search_contacts(*contacts_state, *app, *recent, std::move(*query), count, sources,
                                               tuning);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[contacts] %s\n", e.what());
  }
  co_return contacts::contacts_json(found);
}

Task<Result<Value>> account_contacts_body(Invoke&) {
  auto app = state<AppState>();
  // The tuning is a named local, so it stays in the frame while account_contacts runs.
  const contacts::Tuning tuning = contacts_tuning();
  co_return co_await contacts::account_contacts(*app, tuning);
}

Task<Result<Value>> connect_account_contacts_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) co_return fail(account.error());
  auto app = state<AppState>();
  auto contacts_state = state<contacts::ContactsState>();
  const contacts::Tuning tuning = contacts_tuning();
  auto count = co_await contacts::connect_account_contacts(*app, *contacts_state, std::move(*account), tuning);
  if (!count) co_return fail(std::move(count.error()));
  // The count is cast to a fixed 64-bit type so that the choice of Value's constructor does not
  // depend on the type of the count.
  co_return Value(static_cast<std::uint64_t>(*count));
}

Result<Value> disconnect_account_contacts_body(Invoke& call) {
  auto account = arg_text(call, "accountId");
  if (!account) return fail(account.error());
  // The temporary shared pointer lives to the end of this statement, which is enough because the
  // call is finished by then. A coroutine would need it in a local, as the bodies above have it.
  contacts::disconnect_account_contacts(*state<contacts::ContactsState>(), *account);
  return Value();
}

// ---- the command table ----

struct Command {
  // The name is matched exactly, upper and lower case included.
  std::string_view name;
  // This is a plain function pointer and cannot carry captured data, which is why the bodies are
  // template arguments of now, task and task_text.
  void (*run)(Invoke&);
};

// Dispatch compares a name only with the commands of the same length.
constexpr Command kCommands[] = {
    {"app_info", now<app_info_body>},
    {"get_signatures", now<get_signatures_body>},
    {"save_signatures", now<save_signatures_body>},
    {"cached_folders", task<cached_folders_body>},
    {"cached_messages", task<cached_messages_body>},
    {"list_messages", task_text<list_messages_body>},
    {"list_folders", task_text<list_folders_body>},
    {"focus_main_window", now<focus_main_window_body>},
    {"find_send_addresses", task<find_send_addresses_body>},
    {"send_message", task<send_message_body>},
    {"set_read", task<set_read_body>},
    {"set_flag", task<set_flag_body>},
    {"move_messages", task<move_messages_body>},
    {"delete_messages", task<delete_messages_body>},
    {"search_messages", task_text<search_messages_body>},
    {"empty_folder", task<empty_folder_body>},
    {"create_folder", task_text<create_folder_body>},
    {"save_draft", task<save_draft_body>},
    {"add_password_account", task<add_password_account_body>},
    {"add_microsoft_account", task<add_microsoft_account_body>},
    {"add_google_account", task<add_google_account_body>},
    {"reauthorize_account", task<reauthorize_account_body>},
    {"update_account", task<update_account_body>},
    {"remove_account", task<remove_account_body>},
    {"delete_draft", task<delete_draft_body>},
    {"get_message", task_text<get_message_body>},
    {"raw_message", task<raw_message_body>},
    {"prefetch_messages", task_text<prefetch_messages_body>},
    {"attachment_data", task<attachment_body<attachment_data>>},
    {"calendar_invite", task<attachment_body<calendar_invite>>},
    {"save_attachment", task<attachment_body<save_attachment>>},
    {"open_attachment", task<attachment_body<open_attachment>>},
    {"open_file_data", task<open_file_data_body>},
    {"builtin_oauth_clients", now<builtin_oauth_clients_body>},
    {"list_accounts", task<list_accounts_body>},
    {"get_ai_settings", now<get_ai_settings_body>},
    {"save_ai_settings", now<save_ai_settings_body>},
    {"ai_has_key", now<ai_has_key_body>},
    {"set_ai_key", now<set_ai_key_body>},
    {"delete_ai_key", now<delete_ai_key_body>},
    {"ai_complete", task<ai_complete_body>},
    {"test_ai", task<test_ai_body>},
    {"list_ai_models", task<list_ai_models_body>},
    {"detect_ai_tools", task<detect_ai_tools_body>},
    {"open_compose_window", task<open_compose_window_body>},
    {"focus_compose_window", now<focus_compose_window_body>},
    {"open_settings_window", task<open_settings_window_body>},
    {"update_menu_state", now<update_menu_state_body>},
    {"play_sound", now<play_sound_body>},
    {"file_icon", task<file_icon_body>},
    {"sender_logo", task<sender_logo_body>},
    {"contacts_status", now<contacts_status_body>},
    {"request_contacts_access", task<request_contacts_access_body>},
    {"search_contacts", task_text<search_contacts_body>},
    {"account_contacts", task<account_contacts_body>},
    {"connect_account_contacts", task<connect_account_contacts_body>},
    {"disconnect_account_contacts", now<disconnect_account_contacts_body>},
};

// Both limits have to follow the table. A command with a name shorter than this would be in the
// index, but find would turn it away before looking.
constexpr std::size_t kMinLength = 7;   // test_ai
// The arrays of ByLength are sized by this and its constructor does not check a name's length, so
// a longer command name needs this raised first, or it would be written past their end.
constexpr std::size_t kMaxLength = 27;  // disconnect_account_contacts

// An index of the table by name length. Entries keep their table order within a length: app_info,
// set_read and set_flag have eight characters and land in names[8][0], names[8][1] and
// names[8][2]. Each row has room for the whole table, so no number of equal lengths can overflow
// it. The pointers lead into the constant table and stay valid for the life of the process.
struct ByLength {
  std::array<std::array<const Command*, std::size(kCommands)>, kMaxLength + 1> names{};
  std::array<std::size_t, kMaxLength + 1> count{};
  ByLength() {
    // The count is both the next free place in the row and, after the loop, the number of entries
    // find may read; it starts at zero through its initializer.
    for (const Command& c : kCommands) {
      std::size_t n = c.name.size();
      names[n][count[n]++] = &c;
    }
  }
};

const Command* find(std::string_view name) {
  // This check comes before any indexing, because the name is the caller's and its length is used
  // as an array index below.
  if (name.size() < kMinLength || name.size() > kMaxLength) return nullptr;
  // The index is built on the first lookup that passes the length check. Initialization of a local
  // static is thread-safe, and after it the index is only read.
  static const ByLength index;
  std::size_t n = name.size();
  for (std::size_t i = 0; i < index.count[n]; ++i)
    if (index.names[n][i]->name == name) return index.names[n][i];
  return nullptr;
}

// Gives a pointer into the call's own arguments, so it is valid only while the call is alive and
// its arguments unchanged. Null means that the key is missing or the arguments are not an object.
// A key that is present with a JSON null gives a valid pointer, and the callers decide what that
// means.
const Value* lookup(const Invoke& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

// The command and the key appear twice in the finished text, once from arg_error and once in this
// reason.
AppError missing(const Invoke& call, std::string_view key) {
  return arg_error(call, key, "command " + call.name + " missing required key " + std::string(key));
}

// The shared path of the required arguments: find the key, then let the reader convert it. A
// missing key and a failed conversion give different reasons, but both go through arg_error. The
// reader alone decides which values fit T.
template <typename T>
Result<T> read_required(const Invoke& call, std::string_view key,
                        platform::json::Read<T> (*reader)(const Value&)) {
  // A null is a value of the wrong type, answered by the reader like any other.
  const Value* v = lookup(call, key);
  if (!v) return fail(missing(call, key));
  auto r = reader(*v);
  if (!r) return fail(arg_error(call, key, r.error()));
  return std::move(*r);
}

}  // namespace

// Every argument error gets its form here: the key, the command's name, then the reason. Bodies
// call it themselves when they decode a larger value, such as a message or settings.
AppError arg_error(const Invoke& call, std::string_view key, std::string_view reason) {
  return AppError::message("invalid args `" + std::string(key) + "` for command `" + call.name +
                           "`: " + std::string(reason));
}

// Only the presence and the type are checked here. An empty string is not refused, so a command
// that needs a non-empty one has to test it itself.
Result<std::string> arg_text(const Invoke& call, std::string_view key) {
  return read_required<std::string>(call, key, platform::json::read_string);
}

Result<std::optional<std::uint8_t>> read_flag_color(const platform::framework::Invoke& call) {
  auto raw = arg_opt_value(call, "color");
  if (!raw) return fail(std::move(raw.error()));
  // No colour is a valid answer and not an error; it is kept apart from the colours by the empty
  // optional.
  if (!*raw) return std::optional<std::uint8_t>{};
  auto color = cache::FlagColor::deserialize_variant(**raw);
  if (!color) return fail(arg_error(call, "color", color.error()));
  // The colour travels on as the position of its variant in cache::FlagColor, so changing the
  // order of the variants changes the numbers that set_flag receives.
  return std::optional<std::uint8_t>(color->index());
}

Result<std::optional<std::string>> arg_opt_text(const Invoke& call, std::string_view key) {
  const Value* v = lookup(call, key);
  // Missing and null are treated alike in the optional readers, so the interface may send either.
  // A value of the wrong type is not taken for an absent one.
  if (!v || v->is_null()) return std::optional<std::string>{};
  auto r = platform::json::read_string(*v);
  if (!r) return fail(arg_error(call, key, r.error()));
  return std::optional<std::string>(std::move(*r));
}

Result<std::uint32_t> arg_u32(const Invoke& call, std::string_view key) {
  return read_required<std::uint32_t>(call, key, platform::json::read_u32);
}

// Follows the same rule as arg_opt_text for a missing or null value, with a 64-bit unsigned number
// as the result.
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

// The list itself is required; whether an empty one is acceptable is left to the command.
Result<std::vector<std::string>> arg_text_list(const Invoke& call, std::string_view key) {
  return read_required<std::vector<std::string>>(call, key, platform::json::read_string_array);
}

// Returns a copy, so the value may outlive the call. A JSON null passes as present, and the
// decoder that reads the value next has to refuse it.
Result<Value> arg_value(const Invoke& call, std::string_view key) {
  const Value* v = lookup(call, key);
  if (!v) return fail(missing(call, key));
  return *v;
}

// Here a null counts as absent, which is the difference from arg_value. A caller that gets a
// filled optional knows the value is not null.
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

// Asks the same index that invoke_handler uses, so the two cannot disagree about which names
// exist. Nothing is run.
bool is_command(std::string_view name) { return find(name) != nullptr; }

// Returns false for an unknown name without replying, so the caller still has the call and must
// answer it. True means that the command was started, not that it is finished: a task may still be
// running.
bool invoke_handler(Invoke& call) {
  const Command* c = find(call.name);
  if (!c) return false;
  // The task wrappers move the call away, so it must not be read after this line.
  c->run(call);
  return true;
}

}  // namespace lib
