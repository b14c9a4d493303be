/*
 * Runs the account list's coroutines against a real temporary directory and checks that memory and
 * disk agree, or differ in the expected way. The fixture runs an io_context on its own thread, and
 * the tests hand it one coroutine at a time and block for the result. Because each call finishes
 * before the next line, the tests can read the shared state directly between calls.
 */
#include "core/account_list.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The fixed fields let a test rebuild an expected record from id and kind alone and compare it
// with ==.
core::AccountConfig account(std::string id, core::ProviderKind kind) {
  core::AccountConfig a;
  a.id = std::move(id);
  a.kind = kind;
  a.name = "N";
  a.email = "e@example.com";
  a.display_name = "D";
  return a;
}

class AccountList : public ::testing::Test {
protected:
  AccountList() {
    std::string tmpl = (fs::temp_directory_path() / "lp-account-list-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in tmpl's own buffer, so the string must be writable.
    dir_ = ::mkdtemp(tmpl.data());
    state_.accounts_path = dir_ / "accounts.json";
    thread_ = std::thread([this] { io_.run(); });
  }
  ~AccountList() override {
    // Dropping the work guard lets io_.run() return; joining first would block forever.
    work_.reset();
    thread_.join();
    fs::remove_all(dir_);
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    // get() rethrows what the coroutine threw. Calling this from the io_ thread would deadlock, as
    // that thread has to run the task.
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }

  fs::path dir_;
  core::AppState state_;
  asio::io_context io_;
  // Keeps io_.run() from returning while no task is queued. Declared after io_, which it is built
  // from.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread thread_;
};

}  // namespace

TEST_F(AccountList, AppendWritesTheFileAndListAnswersInOrder) {
  EXPECT_EQ(run(core::list_accounts(state_)).value().dump(), "[]");
  ASSERT_TRUE(run(core::append_account(state_, account("a", core::ProviderKind::Icloud))));
  ASSERT_TRUE(run(core::append_account(state_, account("b", core::ProviderKind::Microsoft))));
  EXPECT_EQ(core::load_accounts(state_.accounts_path),
            (std::vector{account("a", core::ProviderKind::Icloud), account("b", core::ProviderKind::Microsoft)}));
  EXPECT_EQ(run(core::list_accounts(state_)).value().dump(),
            "[" + core::account_json(state_.accounts[0]) + "," + core::account_json(state_.accounts[1]) + "]");
}

TEST_F(AccountList, FailedWriteKeepsTheRecordInMemory) {
  ASSERT_TRUE(run(core::append_account(state_, account("a", core::ProviderKind::Imap))));
  // A directory under this name makes the second write fail, while the first file stays in place.
  fs::create_directory(dir_ / "accounts.json.tmp");
  auto r = run(core::append_account(state_, account("b", core::ProviderKind::Gmail)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), core::AppError::Kind::Io);
  EXPECT_EQ(state_.accounts.size(), 2u);
  EXPECT_EQ(run(core::list_accounts(state_)).value().size(), 2u);
  EXPECT_EQ(core::load_accounts(state_.accounts_path).size(), 1u);
}

TEST_F(AccountList, AFileThatFailedToLoadIsKeptEvenWhenItReadsAtWriteTime) {
  // At start the file was damaged; by the first write it reads (fixed by hand, say). The list in
  // memory never held its accounts, so it is kept aside, once.
  {
    std::FILE* f = std::fopen(state_.accounts_path.c_str(), "wb");
    std::fputs("[{", f);
    std::fclose(f);
  }
  auto loaded = core::load_accounts_file(state_.accounts_path);
  EXPECT_TRUE(loaded.damaged);
  // Carries the load result into the state, where the first append reads it and clears it.
  state_.accounts_damaged_at_load = loaded.damaged;
  ASSERT_TRUE(core::write_accounts(dir_ / "fixed.json", {account("x", core::ProviderKind::Imap)}));
  fs::rename(dir_ / "fixed.json", state_.accounts_path);

  ASSERT_TRUE(run(core::append_account(state_, account("a", core::ProviderKind::Icloud))));
  EXPECT_EQ(core::load_accounts(dir_ / "accounts.json.damaged"), std::vector{account("x", core::ProviderKind::Imap)});
  EXPECT_EQ(core::load_accounts(state_.accounts_path), std::vector{account("a", core::ProviderKind::Icloud)});
  EXPECT_FALSE(state_.accounts_damaged_at_load);
  ASSERT_TRUE(run(core::append_account(state_, account("b", core::ProviderKind::Icloud))));
  // With the flag cleared, the second append replaces the file without setting another copy aside.
  EXPECT_FALSE(fs::exists(dir_ / "accounts.json.damaged-2"));
}
