/*
 * Answers the page's contact requests by fetching shared state, building fresh tuning where it is
 * needed, and handing both to the contacts code. Failures differ by command: a search that throws
 * still answers with a list, while connecting an account passes its error on.
 */
#include "commands/contacts_commands.hpp"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "core/app_state.hpp"
#include "recent/recent.hpp"

namespace commands {

using core::AppState;

using platform::json::Value;
using platform::runtime::Task;

namespace {

// Where the contacts commands read the built-in sign-in clients from; no data folder means none.
contacts::Tuning contacts_tuning() {
  contacts::Tuning tuning;
  if (auto dir = platform::framework::app_data_dir()) tuning.data_dir = std::move(*dir);
  return tuning;
}

}  // namespace

Result<Value> contacts_status_command(NoArgs) { return Value(contacts::authorization_status()); }

Task<Result<Value>> request_contacts_access_command(NoArgs) {
  auto granted = co_await platform::runtime::Runtime::shared().blocking(contacts::request_access);
  // A failed run on the blocking pool and a refusal both answer false.
  co_return Value(granted && *granted);
}

Task<Result<std::string>> search_contacts_command(SearchContactsArgs args) {
  const std::uint64_t count = args.limit.value_or(contacts::kDefaultLimit);
  const contacts::Sources sources = args.sources.value_or(contacts::Sources{});
  // These shared pointers live in the coroutine frame, so the objects passed by reference below
  // outlast each suspension.
  auto contacts_state = shared_state<contacts::ContactsState>();
  auto app = shared_state<AppState>();
  auto recent = shared_state<recent::RecentAddresses>();
  const contacts::Tuning tuning = contacts_tuning();
  std::vector<contacts::Contact> found;
  // If the search throws, the assignment never happens: found stays empty, the page gets the JSON
  // of an empty list, and the reason goes only to stderr.
  try {
    found = co_await contacts::search_contacts(*contacts_state, *app, *recent, std::move(args.query), count, sources,
                                               tuning);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[contacts] %s\n", e.what());
  }
  co_return contacts::contacts_json(found);
}

Task<Result<Value>> account_contacts_command(NoArgs) {
  auto app = shared_state<AppState>();
  const contacts::Tuning tuning = contacts_tuning();
  co_return co_await contacts::account_contacts(*app, tuning);
}

Task<Result<Value>> connect_account_contacts_command(AccountContactsArgs args) {
  auto app = shared_state<AppState>();
  auto contacts_state = shared_state<contacts::ContactsState>();
  const contacts::Tuning tuning = contacts_tuning();
  auto count = co_await contacts::connect_account_contacts(*app, *contacts_state, std::move(args.account_id), tuning);
  if (!count) co_return fail(std::move(count.error()));
  co_return Value(static_cast<std::uint64_t>(*count));
}

Result<void> disconnect_account_contacts_command(AccountContactsArgs args) {
  // No suspension here: the temporary shared pointer lasts until the call returns, which is all
  // the reference needs.
  contacts::disconnect_account_contacts(*shared_state<contacts::ContactsState>(), args.account_id);
  return {};
}

}  // namespace commands
