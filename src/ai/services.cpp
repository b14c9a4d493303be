/*
 * Turns a prompt or a request for model names into one HTTP call in the provider's own format, and
 * the JSON reply into text, names or an error. Both coroutines settle the key and the base
 * address, build the request, pass it through `send` and hand the response to a parser. Whether a
 * key is present steers the way: the URL must then pass `key_may_travel` before anything is sent,
 * and `send` follows no redirects. The JSON helpers accept null pointers, so a missing member
 * travels down a chain of lookups and comes out as an empty optional.
 */
#include "ai/services.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <boost/asio/this_coro.hpp>

#include "platform/encoding/encoding.hpp"
#include "platform/json/json.hpp"

namespace ai {

namespace http = platform::http;
namespace json = platform::json;
using core::AppError;
using core::fail;
using core::Result;
using json::Value;
using platform::runtime::Runtime;

namespace {

using platform::json::member;

// Model answers and model lists are small; anything far beyond is refused rather than held.
constexpr std::size_t kMaxReply = 16u << 20;

// A null pointer, a value that is no array and an index past the end all give null, so lookups can
// be chained without checks between them.
const Value* element(const Value* v, std::size_t i) {
  if (!v || !v->is_array() || v->size() <= i) return nullptr;
  return &(*v)[i];
}

// With {"choices":[{"message":{"content":"hi"}}]}, the names choices, 0, message, content lead to
// "hi". The result points into `root` and is valid only as long as that value lives.
const Value* path(const Value& root, std::initializer_list<std::string_view> names_or_first) {
  // Walks members by name; the name "0" stands for the first element of an array.
  const Value* v = &root;
  for (std::string_view n : names_or_first) {
    v = n == "0" ? element(v, 0) : member(*v, n);
    if (!v) return nullptr;
  }
  return v;
}

std::optional<std::string> text_at(const Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The texts of the elements that have a text member `text`, joined with nothing between them.
std::optional<std::string> joined_texts(const Value* array) {
  // No array gives none, while an array without texts gives an empty string. Elements lacking a
  // text are skipped: [{"text":"a"},{"type":"x"},{"text":"b"}] gives "ab".
  if (!array || !array->is_array()) return std::nullopt;
  std::string out;
  for (const auto& e : *array)
    if (auto t = text_at(member(e, "text"))) out += *t;
  return out;
}

// A body that is not JSON counts as null.
Value reply_json(const http::Response& response) {
  auto v = json::parse(response.body);
  return v ? std::move(*v) : Value(nullptr);
}

// Understands {"error":"text"} and {"error":{"message":"text"}}: with status 404 and the text "no
// model", the result is "no model (404)". When neither form holds a text, the sentence is made
// from the status alone.
AppError status_error(int status, const Value& body) {
  if (const Value* error = member(body, "error")) {
    std::optional<std::string> message = error->is_string() ? text_at(error) : text_at(member(*error, "message"));
    if (message) return AppError::message(*message + " (" + std::to_string(status) + ")");
  }
  auto phrase = http::reason_phrase(status);
  std::string reason = phrase ? std::string(*phrase) : std::string("<unknown status code>");
  return AppError::message("The server answered " + std::to_string(status) + " " + reason);
}

// These providers are not asked at all without a key; the callers stop with an error first.
bool key_required(AiProvider p) {
  return p == AiProvider::Anthropic || p == AiProvider::OpenAi || p == AiProvider::Gemini;
}

// An OpenAI-compatible server gets a key if one is stored but works without. For the remaining
// providers no key is looked up.
bool may_send_key(AiProvider p) { return key_required(p) || p == AiProvider::OpenAiCompatible; }

void add_key_headers(AiProvider provider, http::Request& req, const std::optional<std::string>& key) {
  if (!key) return;
  switch (provider) {
    case AiProvider::Anthropic: req.header("x-api-key", *key); break;
    case AiProvider::OpenAi:
    case AiProvider::OpenAiCompatible: req.header("Authorization", "Bearer " + *key); break;
    case AiProvider::Gemini: req.header("x-goog-api-key", *key); break;
    default: break;
  }
}

// The stored key, read on the blocking pool (the keychain is a D-Bus round trip).
Task<std::optional<std::string>> lookup_key(AiProvider provider, Tuning tuning) {
  // The job owns copies of both values, so it does not reach into this coroutine's frame from a
  // pool thread.
  auto job = [provider, tuning] { return tuning.key_for(provider); };
  auto key = co_await Runtime::shared().blocking(std::move(job));
  if (!key) co_return std::nullopt;
  co_return std::move(*key);
}

// Sends one request with the AI client settings. A key never follows a redirect: the next place
// could be anywhere, over anything.
Task<Result<http::Response>> send(http::Request req, std::string base, Tuning tuning, bool carries_key) {
  http::ClientOptions options;
  options.timeout = tuning.http_limit;
  options.extra_roots_pem = tuning.extra_roots_pem;
  // This has to be set before the options are moved into the client below.
  if (carries_key) options.max_redirects = 0;
  req.max_body = kMaxReply;
  // The client runs on the executor of the calling coroutine, so the request resumes where the
  // caller was running.
  auto executor = co_await boost::asio::this_coro::executor;
  http::Client client(executor, std::move(options));
  auto response = co_await client.send(std::move(req));
  if (!response) {
    // For these two kinds the user sees the base address they can correct; other failures carry
    // the client's own message.
    const auto kind = response.error().kind;
    if (kind == http::Error::Kind::Connect || kind == http::Error::Kind::Timeout)
      co_return fail(AppError::message("Couldn't reach " + base));
    co_return fail(AppError::http(response.error().message));
  }
  co_return std::move(*response);
}

std::string_view trim(std::string_view s) { return trim_unicode_space(s); }

bool is_loopback_ipv4(std::string_view host) {
  // Four decimal parts, the first 127: 127.0.0.0/8.
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Three digits at most keep `value` at 999 or below, so it cannot overflow. The empty test
    // also refuses doubled and trailing dots.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

// The version segment belongs to the base for the three hosted services, while the requests append
// only the endpoint. A configured address replaces all of this, so it must bring its own "/v1"
// where the server expects one.
std::string_view default_base_url(AiProvider provider) {
  switch (provider) {
    case AiProvider::Anthropic: return "https://api.anthropic.com/v1";
    case AiProvider::OpenAi: return "https://api.openai.com/v1";
    case AiProvider::Gemini: return "https://generativelanguage.googleapis.com/v1beta";
    case AiProvider::Ollama: return "http://localhost:11434";
    default: return "";
  }
}

std::optional<std::string> base_url(AiProvider provider, std::string_view configured) {
  std::string_view base = trim(configured);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // With the trailing slashes gone, appending "/models" to a base ending in "v1//" gives
  // "v1/models".
  if (!base.empty()) return std::string(base);
  std::string_view fallback = default_base_url(provider);
  if (fallback.empty()) return std::nullopt;
  return std::string(fallback);
}

bool key_may_travel(std::string_view url) {
  // The host is the one libcurl itself reads from the URL, since libcurl is what connects: a
  // reader of our own could end the host elsewhere (at a backslash, say) and pass a URL whose
  // request goes to another host.
  auto parts = http::parse_url(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  if (parts->scheme != "http") return false;
  // Readers disagree on where a host with a backslash ends: such an address gets no key in clear.
  if (url.find('\\') != std::string_view::npos) return false;
  std::string host;
  // std::tolower is undefined for negative values, which a plain char above 127 may have, hence
  // the cast. Lowering the case lets "LocalHost" match.
  for (char c : parts->host) host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The IPv6 loopback is matched with its brackets and in this one spelling only.
  return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host);
}

std::string encode_path_segment(std::string_view text) {
  return platform::encoding::percent_encode(text, platform::encoding::kUnreserved);
}

// The outer object is opened before the switch and closed after it, so each case only adds
// members. The key goes into the headers unchecked here: the caller must test the finished URL
// with `key_may_travel` before sending.
http::Request completion_request(AiProvider provider, std::string_view base, std::string_view model,
                                 const std::optional<std::string>& key, std::string_view prompt,
                                 const std::optional<std::string>& system) {
  http::Request req;
  req.method = "POST";
  req.header("Content-Type", "application/json");
  std::string body;
  json::Writer w(body);
  // The chat message list shared by openai, openai-compatible and ollama.
  auto messages = [&] {
    w.key("messages");
    w.begin_array();
    if (system) {
      w.begin_object();
      w.field("role", "system");
      w.field("content", *system);
      w.end_object();
    }
    w.begin_object();
    w.field("role", "user");
    w.field("content", prompt);
    w.end_object();
    w.end_array();
  };
  w.begin_object();
  switch (provider) {
    case AiProvider::Anthropic:
      req.url = std::string(base) + "/messages";
      add_key_headers(provider, req, key);
      req.header("anthropic-version", "2023-06-01");
      w.field("model", model);
      // The Anthropic API requires this member; an answer that reaches 2048 tokens is cut off
      // there.
      w.field("max_tokens", std::uint32_t{2048});
      w.key("messages");
      w.begin_array();
      w.begin_object();
      w.field("role", "user");
      w.field("content", prompt);
      w.end_object();
      w.end_array();
      // Anthropic takes the system prompt as a member beside the messages, not as a message with
      // its own role, so the shared `messages` lambda does not fit.
      if (system) w.field("system", *system);
      break;
    case AiProvider::OpenAi:
    case AiProvider::OpenAiCompatible:
      req.url = std::string(base) + "/chat/completions";
      add_key_headers(provider, req, key);
      w.field("model", model);
      messages();
      break;
    case AiProvider::Gemini:
      // The path supplies "models/" itself, and a slash in the name is escaped: "models/x" would
      // end up as "models/models%2Fx". `model_names` strips that prefix, so listed names fit here.
      req.url = std::string(base) + "/models/" + encode_path_segment(model) + ":generateContent";
      add_key_headers(provider, req, key);
      w.key("contents");
      w.begin_array();
      w.begin_object();
      w.field("role", "user");
      w.key("parts");
      w.begin_array();
      w.begin_object();
      w.field("text", prompt);
      w.end_object();
      w.end_array();
      w.end_object();
      w.end_array();
      if (system) {
        w.key("systemInstruction");
        w.begin_object();
        w.key("parts");
        w.begin_array();
        w.begin_object();
        w.field("text", *system);
        w.end_object();
        w.end_array();
        w.end_object();
      }
      break;
    default:  // ollama: a stored key is never sent
      req.url = std::string(base) + "/api/chat";
      w.field("model", model);
      messages();
      // Ollama streams by default, sending many JSON objects. `reply_json` parses the body as a
      // single document, so streaming has to be off.
      w.field("stream", false);
      break;
  }
  w.end_object();
  // The writer appends to `body`, so it may be moved out only after the last write.
  req.body = std::move(body);
  return req;
}

// The status is judged before the content, so a refused request reports the server's message and
// not a missing text. Each provider keeps its answer elsewhere: Anthropic and Gemini in a list of
// text pieces that are joined, the others in a single string.
Result<std::string> completion_answer(AiProvider provider, const http::Response& response) {
  Value body = reply_json(response);
  if (!response.success()) return fail(status_error(response.status, body));
  std::optional<std::string> answer;
  switch (provider) {
    case AiProvider::Anthropic: answer = joined_texts(member(body, "content")); break;
    case AiProvider::OpenAi:
    case AiProvider::OpenAiCompatible: answer = text_at(path(body, {"choices", "0", "message", "content"})); break;
    case AiProvider::Gemini: answer = joined_texts(path(body, {"candidates", "0", "content", "parts"})); break;
    default: answer = text_at(path(body, {"message", "content"})); break;
  }
  if (!answer) return fail(AppError::message("The model returned no text"));
  std::string_view trimmed = trim(*answer);
  if (trimmed.empty()) return fail(AppError::message("The model returned no text"));
  // `trimmed` is a view into the local `answer`, so the text has to be copied out before
  // returning.
  return std::string(trimmed);
}

// Gemini and Ollama list under "models" by "name", the others under "data" by "id". Entries
// without a text name are skipped, so one odd entry does not spoil the list.
Result<std::vector<std::string>> model_names(AiProvider provider, const http::Response& response) {
  Value body = reply_json(response);
  if (!response.success()) return fail(status_error(response.status, body));
  std::vector<std::string> names;
  const bool gemini = provider == AiProvider::Gemini;
  const bool ollama = provider == AiProvider::Ollama;
  const Value* list = member(body, gemini || ollama ? "models" : "data");
  // A successful reply without a list counts as a server with no models, not as an error.
  if (!list || !list->is_array()) return names;
  for (const auto& e : *list) {
    auto name = text_at(member(e, gemini || ollama ? "name" : "id"));
    if (!name) continue;
    if (gemini) {
      // Completions call Gemini's generateContent, so a model that does not declare that method is
      // left out.
      const Value* methods = member(e, "supportedGenerationMethods");
      if (!methods || !methods->is_array()) continue;
      bool generates = std::any_of(methods->begin(), methods->end(), [](const Value& m) {
        return m.is_string() && m.get<std::string>() == "generateContent";
      });
      if (!generates) continue;
      // `n` looks into `name`, so the rest is copied to a new string before `name` is overwritten.
      // "models/abc" becomes "abc".
      std::string_view n = *name;
      while (n.starts_with("models/")) n.remove_prefix(7);
      name = std::string(n);
    }
    names.push_back(std::move(*name));
  }
  return names;
}

// The checks run in the order model, key, address, key transport, and the first to fail decides
// the message. Nothing goes over the network until all have passed.
Task<Result<std::string>> complete_http(AiSettings settings, std::string prompt, std::optional<std::string> system,
                                        Tuning tuning) {
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the caller has checked it
  const AiProvider provider = *settings.provider;
  std::string model(trim(settings.model));
  if (model.empty()) co_return fail(AppError::message("Choose a model in Settings → AI"));
  std::optional<std::string> key;
  if (may_send_key(provider)) {
    key = co_await lookup_key(provider, tuning);
    // Only the providers that insist on a key stop here; an OpenAI-compatible server goes on
    // without one.
    if (!key && key_required(provider)) co_return fail(AppError::message("Add an API key in Settings → AI"));
  }
  auto base = base_url(provider, settings.base_url);
  if (!base) co_return fail(AppError::message("Enter the server address"));
  http::Request req = completion_request(provider, *base, model, key, prompt, system);
  // Tested on the complete URL, after building and before sending. A plain http server elsewhere
  // on the network is refused only when a key would go with it; without a key it can be used.
  if (key && !key_may_travel(req.url)) co_return fail(AppError::message(std::string(kKeyNeedsHttps)));
  const bool carries_key = key.has_value();
  auto response = co_await send(std::move(req), *base, tuning, carries_key);
  if (!response) co_return fail(response.error());
  co_return completion_answer(provider, *response);
}

Task<Result<std::vector<std::string>>> list_models(AiProvider provider, std::string configured_base,
                                                   std::optional<std::string> api_key, Tuning tuning) {
  std::optional<std::string> key;
  // A key of nothing but spaces counts as not given, and the stored one is then looked up.
  if (api_key && !trim(*api_key).empty()) key = std::string(trim(*api_key));
  auto base = base_url(provider, configured_base);
  if (!base) co_return fail(AppError::message("Enter the server address"));
  if (!key && may_send_key(provider)) key = co_await lookup_key(provider, tuning);
  if (!key && key_required(provider)) co_return fail(AppError::message("Enter an API key"));

  http::Request req;
  switch (provider) {
    // One request is made and no further pages are fetched, so a large page is asked for; names
    // beyond it would be missing from the list.
    case AiProvider::Anthropic: req.url = *base + "/models?limit=1000"; break;
    case AiProvider::OpenAi:
    case AiProvider::OpenAiCompatible: req.url = *base + "/models"; break;
    case AiProvider::Gemini: req.url = *base + "/models?pageSize=1000"; break;
    case AiProvider::Ollama:
      req.url = *base + "/api/tags";
      // Dropping a typed key here also spares Ollama the https rule and the ban on redirects
      // below.
      key.reset();
      break;
    default:  // the command-line tools list nothing
      co_return std::vector<std::string>{};
  }
  if (key && !key_may_travel(req.url)) co_return fail(AppError::message(std::string(kKeyNeedsHttps)));
  add_key_headers(provider, req, key);
  if (provider == AiProvider::Anthropic) req.header("anthropic-version", "2023-06-01");
  const bool carries_key = key.has_value();
  auto response = co_await send(std::move(req), *base, tuning, carries_key);
  if (!response) co_return fail(response.error());
  auto names = model_names(provider, *response);
  if (!names) co_return fail(names.error());
  std::vector<std::string> out = std::move(*names);
  if (provider == AiProvider::OpenAi) {
    // Models that do not chat.
    static constexpr std::array<std::string_view, 7> skip{"embedding",  "whisper",    "tts",  "dall-e",
                                                          "moderation", "transcribe", "image"};
    // Matches anywhere in the name: "text-embedding-3-small" goes because it contains "embedding".
    // Lists from compatible servers are left whole, as their names follow no common scheme.
    std::erase_if(out, [](const std::string& n) {
      return std::any_of(skip.begin(), skip.end(), [&](std::string_view s) { return n.find(s) != std::string::npos; });
    });
  }
  // std::unique removes only neighbouring repeats, so the sort must come first: b, a, b becomes a,
  // b, b and then a, b.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  co_return out;
}

}  // namespace ai
