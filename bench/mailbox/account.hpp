#pragma once
// The private data folder the application benchmarks start with: one IMAP account on the test
// dovecot (its password in the session's keyring) and the update check kept on this machine.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/accounts.hpp"
#include "credentials/credentials.hpp"
#include "peers/dovecot.hpp"

namespace bench {

// A new folder /tmp/<prefix>-XXXXXX holding data/com.larkpost.app; nullopt (said on stderr) when
// it or the keyring entry cannot be made.
inline std::optional<std::filesystem::path> make_app_data(const std::string& prefix, const peers::Dovecot& server,
                                                          const std::string& account_id) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  const char* made = mkdtemp(tmpl.data());
  if (!made) return std::nullopt;
  std::filesystem::path base = made;
  std::filesystem::path app = base / "data" / "com.larkpost.app";
  std::filesystem::create_directories(app);
  // The interface's update check must stay on this machine.
  std::ofstream(app / "updater.json") << R"({"server":"https://127.0.0.1:9"})";

  core::AccountConfig account;
  account.id = account_id;
  account.kind = core::ProviderKind::Imap;
  account.name = "Local";
  account.email = "alice@example.com";
  account.display_name = "Alice";
  account.username = "alice";
  account.imap = core::ServerConfig{"127.0.0.1", static_cast<std::uint16_t>(server.imap_port), core::Security::None};
  account.smtp = core::ServerConfig{"127.0.0.1", static_cast<std::uint16_t>(server.imap_port), core::Security::None};
  if (auto w = core::write_accounts(app / "accounts.json", {account}); !w) {
    std::fprintf(stderr, "could not write accounts.json\n");
    return std::nullopt;
  }
  if (auto s = credentials::store(account_id, server.user(0).password); !s) {
    std::fprintf(stderr, "could not store the password (is a keyring running?)\n");
    return std::nullopt;
  }
  return base;
}

}  // namespace bench
