#pragma once
// The generated INBOX the mailbox benchmarks run against: messages of about 2.5 KB written straight
// into the first dovecot user's maildir, then indexed once, so UIDs follow the numbering.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "peers/dovecot.hpp"

namespace bench {

inline std::string generated_message(int i) {
  std::string body;
  body.reserve(2600);
  while (body.size() < 2500)
    body += "Line " + std::to_string(body.size()) + " of message " + std::to_string(i) +
            " about the quarterly figures and the plans for next year.\r\n";
  return "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nFrom: \"Sender " + std::to_string(i % 500) + "\" <sender" +
         std::to_string(i % 500) + "@example.com>\r\nTo: alice@example.com\r\nSubject: Message number " +
         std::to_string(i) + "\r\nMessage-ID: <m" + std::to_string(i) +
         "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// Messages 1..count; `seen(i)` says which carry the \Seen flag.
inline void fill_inbox(const peers::Dovecot& server, int count, bool (*seen)(int)) {
  const auto& alice = server.user(0);
  uid_t uid = getuid();
  gid_t gid = getgid();
  // As root, dovecot's mail processes run as nobody, who must own the files.
  if (uid == 0) {
    if (passwd* pw = getpwnam("nobody")) {
      uid = pw->pw_uid;
      gid = pw->pw_gid;
    }
  }
  auto cur = alice.maildir / "cur";
  for (int i = 1; i <= count; ++i) {
    // Named the way dovecot names what it delivers: time, microseconds and process, host, then
    // the size. Names that differ only in a counter (as "1700000001.M1P1") fall into few buckets
    // of dovecot's file-name table, and every session then spends most of a second on the lookups.
    const std::string message = generated_message(i);
    char name[128];
    std::snprintf(name, sizeof name, "%d.M%dP%d.bench,S=%zu,W=%zu:2,%s", 1700000000 + i, (i * 7919) % 1000000,
                  1000 + (i * 31) % 30000, message.size(), message.size(), seen(i) ? "S" : "");
    auto path = cur / name;
    std::ofstream(path, std::ios::binary) << message;
    if (::chown(path.c_str(), uid, gid) != 0) std::perror("chown");
  }
  std::string cmd = "doveadm -c '" + server.config.string() + "' index -u " + alice.name + " INBOX";
  if (std::system(cmd.c_str()) != 0) std::printf("doveadm index failed\n");
}

}  // namespace bench
