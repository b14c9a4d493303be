#pragma once
// The limits and hooks of the AI requests. The defaults are what the program uses; tests shorten
// the limits, trust their own CA, supply keys and point the tools at their own search path.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ai/settings.hpp"

namespace ai {

struct Tuning {
  // A whole HTTP request: connecting, sending and reading the whole reply.
  std::chrono::milliseconds http_limit{std::chrono::seconds(120)};
  // Roots trusted besides the shared ones (a test's CA).
  std::string extra_roots_pem;
  // The keychain lookup; empty means ai::stored_key.
  std::function<std::optional<std::string>(AiProvider)> stored_key;
  // The tools' search path; none means the one built for this process (ai::search_path).
  std::optional<std::string> search_path;
  // A tool's run, from its start to its exit, input included.
  std::chrono::milliseconds tool_limit{std::chrono::seconds(180)};
  // A tool's "--version" run.
  std::chrono::milliseconds version_limit{std::chrono::seconds(10)};

  std::optional<std::string> key_for(AiProvider provider) const {
    return stored_key ? stored_key(provider) : ai::stored_key(provider);
  }
};

}  // namespace ai
