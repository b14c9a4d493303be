// Composed messages from the interface, arbitrary JSON included, through the readers and both
// builders: nothing may crash, and every built message must keep CRLF line ends and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/mime/mime.hpp"
#include "graph/body.hpp"
#include "imap/build.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = platform::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto message = lib::OutgoingMessage::deserialize(*value);
  if (!message) return 0;
  (void)graph::message_json(*message);

  lib::AccountConfig account;
  account.email = "me@example.com";
  account.display_name = "Me";
  imap::BuildEnv env;
  env.random_alnum = [](std::size_t n) { return std::string(n, 'Q'); };
  env.now = [] { return std::chrono::system_clock::time_point{}; };
  env.host_name = [] { return std::optional<std::string>("fuzz.example"); };
  for (bool draft : {true, false}) {
    auto built = imap::build_message(account, *message, draft, env);
    if (!built) continue;
    std::string bytes = built->formatted();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) std::abort();
      if (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')) std::abort();
    }
    if (!platform::mime::Message::parse(bytes)) std::abort();
  }
  return 0;
}
