#pragma once
// The model services over HTTP (Anthropic, OpenAI, OpenAI-compatible servers, Gemini, Ollama):
// one completion is one request to the provider's chat endpoint, and the model list one request
// to its list of models. Nothing is kept between requests: settings, key and client are fetched
// or built anew each time.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/settings.hpp"
#include "ai/tuning.hpp"
#include "core/error.hpp"
#include "platform/http/http.hpp"
#include "platform/runtime/runtime.hpp"

namespace ai {

using platform::runtime::Task;

// The provider's own server when none is configured; empty for openai-compatible and the tools.
std::string_view default_base_url(AiProvider provider);

// The configured address trimmed and stripped of every trailing "/", or the provider's default
// when that leaves nothing; none when the provider has no default.
std::optional<std::string> base_url(AiProvider provider, std::string_view configured);

// Whether an API key may be sent with a request to this URL: over https, or over plain http only
// to this computer (localhost, 127.0.0.0/8, [::1]), where local model servers listen. The host is
// the one libcurl reads from the URL (platform::http::parse_url), as it is where the request goes.
bool key_may_travel(std::string_view url);

// The sentence that refuses to send a key anywhere else.
inline constexpr std::string_view kKeyNeedsHttps =
    "An API key is only sent over https or to this computer. Enter an https:// server address in Settings → AI";

// Every byte but the unreserved ones (letters, digits, "-._~") as %XX, so a text stays one path
// segment of a URL.
std::string encode_path_segment(std::string_view text);

// The chat request of an HTTP provider; `key` is sent as that provider sends it (never for
// ollama). `model` is already trimmed.
platform::http::Request completion_request(AiProvider provider, std::string_view base, std::string_view model,
                                           const std::optional<std::string>& key, std::string_view prompt,
                                           const std::optional<std::string>& system);

// The answer text of a completion reply, or the error it stands for.
core::Result<std::string> completion_answer(AiProvider provider, const platform::http::Response& response);

// The names of a model-list reply (unsorted, unfiltered), or the error it stands for.
core::Result<std::vector<std::string>> model_names(AiProvider provider, const platform::http::Response& response);

// One completion with an HTTP provider (the provider is one of the five).
Task<core::Result<std::string>> complete_http(AiSettings settings, std::string prompt,
                                              std::optional<std::string> system, Tuning tuning);

// `list_ai_models`: the provider's model names, sorted, without repeats. `api_key` (trimmed, when
// not empty) is tried in place of the stored key.
Task<core::Result<std::vector<std::string>>> list_models(AiProvider provider, std::string base_url,
                                                         std::optional<std::string> api_key, Tuning tuning);

}  // namespace ai
