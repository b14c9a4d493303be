// Composed messages from the interface, arbitrary JSON included, through the readers and both
// builders: nothing may crash, and every built message must keep CRLF line ends and read back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "graph/body.hpp"
#include "outgoing/build.hpp"
#include "platform/mime/mime.hpp"

// An input that is not JSON, or not a message once parsed, ends the run early and counts as fine.
// A broken property is reported through std::abort, which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = platform::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto message = core::OutgoingMessage::deserialize(*value);
  if (!message) return 0;
  (void)graph::message_json(*message);

  core::AccountConfig account;
  account.email = "me@example.com";
  account.display_name = "Me";
  // Randomness, clock and host name are fixed, so the same input builds the same bytes and a
  // failure can be replayed.
  outgoing::BuildEnv env;
  env.random_alnum = [](std::size_t n) { return std::string(n, 'Q'); };
  env.now = [] { return std::chrono::system_clock::time_point{}; };
  env.host_name = [] { return std::optional<std::string>("fuzz.example"); };
  // Both kinds of build get the same message. A refusal to build is an accepted outcome; only
  // bytes that were built are checked.
  for (bool draft : {true, false}) {
    auto built = outgoing::build_message(account, *message, draft, env);
    if (!built) continue;
    std::string bytes = built->formatted();
    // No value may start a field of its own: every line of the header block is one of the
    // builder's fields or a continuation.
    static constexpr std::string_view names[] = {"From:",
                                                 "Subject:",
                                                 "Message-ID:",
                                                 "Reply-To:",
                                                 "To:",
                                                 "Cc:",
                                                 "Bcc:",
                                                 "In-Reply-To:",
                                                 "References:",
                                                 "MIME-Version:",
                                                 "Date:",
                                                 "Content-Type:",
                                                 "Content-Transfer-Encoding:",
                                                 "Content-Disposition:"};
    // find gives npos when there is no blank line; std::min then clamps to the full size and the
    // whole text is checked as headers.
    std::string_view head(bytes.data(), std::min(bytes.size(), bytes.find("\r\n\r\n")));
    for (std::size_t start = 0; start < head.size();) {
      // The last header line has no CRLF inside `head`, so its end is clamped to the size; `start`
      // then lands two past it and the loop stops.
      std::size_t end = std::min(head.size(), head.find("\r\n", start));
      std::string_view line = head.substr(start, end - start);
      // The emptiness test comes first because line[0] may not be read on an empty view.
      bool known = !line.empty() && (line[0] == ' ' || line[0] == '\t');
      for (auto n : names) known = known || line.starts_with(n);
      if (!known || line.find('\0') != std::string_view::npos) std::abort();
      start = end + 2;
    }
    // CR and LF may appear only as a pair, in the body too: "a\r\nb" passes, "a\nb" aborts at
    // index 1, and a CR as the very last byte aborts as well.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) std::abort();
      if (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')) std::abort();
    }
    if (!platform::mime::Message::parse(bytes)) std::abort();
  }
  return 0;
}
