// The model services over HTTP and the model lists, against a loopback fake that speaks each
// provider's wire format.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <map>

#include "ai/ai_fake.hpp"
#include "ai/assistant.hpp"
#include "ai/services.hpp"

using ai::AiProvider;
using ai::AiSettings;
using platform::json::Value;

namespace {

aitest::AiFake& fake() {
  static aitest::AiFake instance;
  return instance;
}

ai::Tuning tuning(std::map<AiProvider, std::string> keys = {}) {
  ai::Tuning t;
  t.extra_roots_pem = fake().ca_pem();
  t.stored_key = [keys](AiProvider p) -> std::optional<std::string> {
    auto it = keys.find(p);
    if (it == keys.end()) return std::nullopt;
    return it->second;
  };
  return t;
}

// The answer, or the error's display text after "error: ".
std::string complete(AiSettings s, std::optional<std::string> system, ai::Tuning t, std::string prompt = "Hi") {
  auto r = aitest::run(ai::complete(std::move(s), std::move(prompt), std::move(system), std::move(t)));
  return r ? *r : "error: " + r.error().to_string();
}

std::string models(AiProvider p, std::string base, std::optional<std::string> key, ai::Tuning t) {
  auto r = aitest::run(ai::list_models(p, std::move(base), std::move(key), std::move(t)));
  if (!r) return "error: " + r.error().to_string();
  std::string out;
  for (const auto& n : *r) out += (out.empty() ? "" : ",") + n;
  return out;
}

std::string header(const Value& request, const std::string& name) {
  auto it = request["headers"].find(name);
  return it == request["headers"].end() ? "<none>" : it->get<std::string>();
}

// A loopback port that nobody listens on.
int closed_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

TEST(AiServices, EachProviderSendsItsRequestAndReadsItsAnswer) {
  struct Case {
    const char* name;
    AiProvider provider;
    std::string base;
    std::string model;
    std::optional<std::string> system;
    std::map<AiProvider, std::string> keys;
    std::string path;
    std::map<std::string, std::string> headers;  // "<none>": must be absent
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"anthropic with a system text",
       AiProvider::Anthropic,
       fake().https("/ok/v1"),
       "claude-x",
       "Be brief",
       {{AiProvider::Anthropic, "sk-ant"}},
       "/ok/v1/messages",
       {{"x-api-key", "sk-ant"},
        {"anthropic-version", "2023-06-01"},
        {"content-type", "application/json"},
        {"authorization", "<none>"}},
       R"({"model":"claude-x","max_tokens":2048,"messages":[{"role":"user","content":"Hi"}],"system":"Be brief"})",
       "Hello from anthropic"},
      {"anthropic without one, trailing slashes dropped",
       AiProvider::Anthropic,
       fake().https("/ok/v1///") + "  ",
       " claude-x ",
       std::nullopt,
       {{AiProvider::Anthropic, "sk-ant"}},
       "/ok/v1/messages",
       {{"x-api-key", "sk-ant"}},
       R"({"model":"claude-x","max_tokens":2048,"messages":[{"role":"user","content":"Hi"}]})",
       "Hello from anthropic"},
      {"openai",
       AiProvider::OpenAi,
       fake().https("/ok/v1"),
       "gpt-4o",
       "Be brief",
       {{AiProvider::OpenAi, "sk-oa"}},
       "/ok/v1/chat/completions",
       {{"authorization", "Bearer sk-oa"}, {"content-type", "application/json"}},
       R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief"},{"role":"user","content":"Hi"}]})",
       "Hello from openai"},
      {"an empty system text is still sent",
       AiProvider::OpenAi,
       fake().https("/ok/v1"),
       "gpt-4o",
       "",
       {{AiProvider::OpenAi, "sk-oa"}},
       "/ok/v1/chat/completions",
       {},
       R"({"model":"gpt-4o","messages":[{"role":"system","content":""},{"role":"user","content":"Hi"}]})",
       "Hello from openai"},
      {"openai-compatible without a key sends no Authorization",
       AiProvider::OpenAiCompatible,
       fake().https("/ok/v1"),
       "local",
       std::nullopt,
       {},
       "/ok/v1/chat/completions",
       {{"authorization", "<none>"}},
       R"({"model":"local","messages":[{"role":"user","content":"Hi"}]})",
       "Hello from openai"},
      {"openai-compatible with a key over http to this computer",
       AiProvider::OpenAiCompatible,
       fake().http("/ok/v1"),
       "local",
       std::nullopt,
       {{AiProvider::OpenAiCompatible, "sk-local"}},
       "/ok/v1/chat/completions",
       {{"authorization", "Bearer sk-local"}},
       R"({"model":"local","messages":[{"role":"user","content":"Hi"}]})",
       "Hello from openai"},
      {"gemini: the trimmed model is one path segment",
       AiProvider::Gemini,
       fake().https("/ok/v1beta"),
       " gemini pro/../x?y ",
       "Be brief",
       {{AiProvider::Gemini, "g-key"}},
       "/ok/v1beta/models/gemini%20pro%2F..%2Fx%3Fy:generateContent",
       {{"x-goog-api-key", "g-key"}, {"authorization", "<none>"}},
       R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}],"systemInstruction":{"parts":[{"text":"Be brief"}]}})",
       "Hello from gemini"},
      {"ollama never sends a stored key",
       AiProvider::Ollama,
       fake().http("/ok"),
       "llama3.2",
       "Be brief",
       {{AiProvider::Ollama, "never"}},
       "/ok/api/chat",
       {{"authorization", "<none>"}, {"x-api-key", "<none>"}},
       R"({"model":"llama3.2","messages":[{"role":"system","content":"Be brief"},{"role":"user","content":"Hi"}],"stream":false})",
       "Hello from ollama"},
  };
  fake().log();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AiSettings s{c.provider, c.model, c.base};
    EXPECT_EQ(complete(s, c.system, tuning(c.keys)), c.answer);
    auto log = fake().log();
    ASSERT_EQ(log.size(), 1u);
    const Value& req = log[0];
    EXPECT_EQ(req["method"], "POST");
    EXPECT_EQ(req["path"], c.path);
    EXPECT_EQ(req["body"], c.body);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(header(req, name), value) << name;
  }
}

TEST(AiServices, ErrorRepliesBecomeSentences) {
  struct Case {
    AiProvider provider;
    const char* route;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {AiProvider::OpenAi, "/errobj/v1", "invalid x-api-key (401)"},
      {AiProvider::Anthropic, "/errobj/v1", "invalid x-api-key (401)"},
      {AiProvider::Gemini, "/errtext/v1", "model \"x\" not found (404)"},
      {AiProvider::OpenAi, "/html/v1", "The server answered 503 Service Unavailable"},
      {AiProvider::Ollama, "/odd", "The server answered 599 <unknown status code>"},
      {AiProvider::OpenAi, "/notjson/v1", "The model returned no text"},
      {AiProvider::Anthropic, "/blank/v1", "The model returned no text"},
      {AiProvider::OpenAi, "/blank/v1", "The model returned no text"},
      {AiProvider::Gemini, "/blank/v1", "The model returned no text"},
      {AiProvider::Ollama, "/blank", "The model returned no text"},
  };
  std::map<AiProvider, std::string> keys{
      {AiProvider::Anthropic, "k"}, {AiProvider::OpenAi, "k"}, {AiProvider::Gemini, "k"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ai::provider_name(c.provider)) + c.route);
    AiSettings s{c.provider, "m", fake().https(c.route)};
    EXPECT_EQ(complete(s, std::nullopt, tuning(keys)), "error: " + c.expected);
  }
}

TEST(AiServices, SettingsAreCheckedBeforeAnythingIsSent) {
  std::map<AiProvider, std::string> keys{{AiProvider::OpenAiCompatible, "sk-secret"}, {AiProvider::Ollama, "x"}};
  struct Case {
    const char* name;
    AiSettings settings;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no provider", {std::nullopt, "m", ""}, "AI is turned off in Settings → AI"},
      {"blank model", {AiProvider::OpenAi, " \t", fake().https("/ok/v1")}, "Choose a model in Settings → AI"},
      {"ollama without model", {AiProvider::Ollama, "", fake().http("/ok")}, "Choose a model in Settings → AI"},
      {"anthropic without key",
       {AiProvider::Anthropic, "m", fake().https("/ok/v1")},
       "Add an API key in Settings → AI"},
      {"openai without key", {AiProvider::OpenAi, "m", ""}, "Add an API key in Settings → AI"},
      {"gemini without key", {AiProvider::Gemini, "m", ""}, "Add an API key in Settings → AI"},
      {"openai-compatible without address", {AiProvider::OpenAiCompatible, "m", " / "}, "Enter the server address"},
      {"a key over plain http elsewhere",
       {AiProvider::OpenAiCompatible, "m", "http://models.example.invalid/v1"},
       std::string(ai::kKeyNeedsHttps)},
      {"a key over plain http to a name that only starts like loopback",
       {AiProvider::OpenAiCompatible, "m", "http://127.0.0.1.example.invalid/v1"},
       std::string(ai::kKeyNeedsHttps)},
  };
  fake().log();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(complete(c.settings, std::nullopt, tuning(keys)), "error: " + c.expected);
  }
  EXPECT_EQ(fake().log().size(), 0u);
}

// libcurl reads "localhost\" before the "@" as a user name, so these requests go to the host
// after it. 0.0.0.0 reaches this computer's own listeners, so the fake plays that other host and
// logs whatever arrives there.
TEST(AiServices, AKeyNeverGoesToTheHostLibcurlReadsAfterABackslash) {
  const std::string origin = fake().http("");
  const std::string base = "http://localhost\\@0.0.0.0:" + origin.substr(origin.rfind(':') + 1) + "/ok/v1";
  fake().log();
  // Without a key the request is sent, and it does arrive at the other host.
  EXPECT_EQ(complete({AiProvider::OpenAiCompatible, "m", base}, std::nullopt, tuning()), "Hello from openai");
  ASSERT_EQ(fake().log().size(), 1u);
  // With a key nothing is sent at all, neither a completion nor a model list.
  EXPECT_EQ(complete({AiProvider::OpenAiCompatible, "m", base}, std::nullopt,
                     tuning({{AiProvider::OpenAiCompatible, "sk-secret"}})),
            "error: " + std::string(ai::kKeyNeedsHttps));
  EXPECT_EQ(models(AiProvider::OpenAiCompatible, base, "sk-typed", tuning()),
            "error: " + std::string(ai::kKeyNeedsHttps));
  EXPECT_EQ(fake().log().size(), 0u);
}

TEST(AiServices, UnreachableServersAndTheTimeLimit) {
  std::map<AiProvider, std::string> keys{{AiProvider::OpenAi, "k"}};
  std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1";
  EXPECT_EQ(complete({AiProvider::Ollama, "m", refused + "/"}, std::nullopt, tuning()),
            "error: Couldn't reach " + refused);

  // The 120-second limit, shortened: a server that answers too late is not reached.
  auto t = tuning(keys);
  t.http_limit = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(complete({AiProvider::OpenAi, "m", fake().https("/slow/v1")}, std::nullopt, t),
            "error: Couldn't reach " + fake().https("/slow/v1"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  // A server whose certificate we do not trust is an HTTP error, not "Couldn't reach".
  auto untrusted = tuning(keys);
  untrusted.extra_roots_pem.clear();
  std::string text = complete({AiProvider::OpenAi, "m", fake().https("/ok/v1")}, std::nullopt, untrusted);
  EXPECT_TRUE(text.starts_with("error: HTTP error: ")) << text;
}

TEST(AiServices, AKeyNeverFollowsARedirect) {
  fake().log();
  std::map<AiProvider, std::string> keys{{AiProvider::OpenAi, "sk-oa"}};
  EXPECT_EQ(complete({AiProvider::OpenAi, "m", fake().https("/redirect/v1")}, std::nullopt, tuning(keys)),
            "error: The server answered 307 Temporary Redirect");
  EXPECT_EQ(fake().log().size(), 1u);
  // Without a key there is nothing to leak, and the redirect is followed.
  EXPECT_EQ(complete({AiProvider::OpenAiCompatible, "m", fake().https("/redirect/v1")}, std::nullopt, tuning()),
            "Hello from openai");
  EXPECT_EQ(fake().log().size(), 2u);
}

TEST(AiServices, TestAiSendsTheFixedPrompt) {
  fake().log();
  std::map<AiProvider, std::string> keys{{AiProvider::OpenAi, "k"}};
  AiSettings s{AiProvider::OpenAi, "gpt", fake().https("/ok/v1")};
  auto r = aitest::run(ai::test_ai("/nonexistent-data-dir", s, tuning(keys)));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, "Hello from openai");
  auto log = fake().log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["body"],
            R"({"model":"gpt","messages":[{"role":"user","content":"Reply with exactly the word: ready"}]})");
  // No settings given and no ai.json: AI is off.
  auto off = aitest::run(ai::test_ai("/nonexistent-data-dir", std::nullopt, tuning(keys)));
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().to_string(), "AI is turned off in Settings → AI");
}

TEST(AiModels, ListsOfEachProvider) {
  std::map<AiProvider, std::string> stored{
      {AiProvider::Anthropic, "stored-ant"}, {AiProvider::OpenAi, "stored-oa"}, {AiProvider::Gemini, "stored-g"}};
  struct Case {
    const char* name;
    AiProvider provider;
    std::string base;
    std::optional<std::string> key;
    std::string expected;
    std::string path;
    std::map<std::string, std::string> headers;
  };
  const std::vector<Case> cases = {
      {"anthropic, a typed key tried before saving",
       AiProvider::Anthropic,
       fake().https("/ok/v1/"),
       "  typed  ",
       "claude-a,claude-b",
       "/ok/v1/models?limit=1000",
       {{"x-api-key", "typed"}, {"anthropic-version", "2023-06-01"}}},
      {"openai drops models that do not chat, with case",
       AiProvider::OpenAi,
       fake().https("/ok/v1"),
       std::nullopt,
       "a-model,gpt-4o,gpt-Embedding-x",
       "/ok/v1/models",
       {{"authorization", "Bearer stored-oa"}}},
      {"a key of only spaces uses the stored one",
       AiProvider::OpenAi,
       fake().https("/ok/v1"),
       "   ",
       "a-model,gpt-4o,gpt-Embedding-x",
       "/ok/v1/models",
       {{"authorization", "Bearer stored-oa"}}},
      {"openai-compatible keeps every name and sends no key",
       AiProvider::OpenAiCompatible,
       fake().http("/ok/v1"),
       std::nullopt,
       "a-model,dall-e-3,gpt-4o,gpt-4o-transcribe,gpt-Embedding-x,gpt-image-1,omni-moderation-latest,text-embedding-3-"
       "small,tts-1,whisper-1",
       "/ok/v1/models",
       {{"authorization", "<none>"}}},
      {"gemini: generating models, without the models/ prefixes",
       AiProvider::Gemini,
       fake().https("/ok/v1beta"),
       std::nullopt,
       "gemini-pro,nested,tuned",
       "/ok/v1beta/models?pageSize=1000",
       {{"x-goog-api-key", "stored-g"}}},
      {"ollama",
       AiProvider::Ollama,
       fake().http("/ok"),
       "ignored",
       "llama3.2,qwen:7b",
       "/ok/api/tags",
       {{"authorization", "<none>"}}},
      {"a reply that is not JSON lists nothing",
       AiProvider::Ollama,
       fake().http("/notjson"),
       std::nullopt,
       "",
       "/notjson/api/tags",
       {}},
  };
  fake().log();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(models(c.provider, c.base, c.key, tuning(stored)), c.expected);
    auto log = fake().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["path"], c.path);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(header(log[0], name), value) << name;
  }
}

TEST(AiModels, Errors) {
  std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
  struct Case {
    const char* name;
    AiProvider provider;
    std::string base;
    std::optional<std::string> key;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"openai-compatible needs an address", AiProvider::OpenAiCompatible, "", "k", "error: Enter the server address"},
      {"a tool without an address", AiProvider::ClaudeCode, " ", std::nullopt, "error: Enter the server address"},
      {"a tool lists nothing", AiProvider::Codex, "x", std::nullopt, ""},
      {"no key", AiProvider::Anthropic, fake().https("/ok/v1"), std::nullopt, "error: Enter an API key"},
      {"a key over plain http elsewhere", AiProvider::OpenAi, "http://models.example.invalid/v1", "k",
       "error: " + std::string(ai::kKeyNeedsHttps)},
      {"the service's message", AiProvider::OpenAi, fake().https("/errobj/v1"), "k", "error: invalid x-api-key (401)"},
      {"an HTML error page", AiProvider::Ollama, fake().http("/html"), std::nullopt,
       "error: The server answered 503 Service Unavailable"},
      {"nobody listening", AiProvider::Ollama, refused, std::nullopt, "error: Couldn't reach " + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(models(c.provider, c.base, c.key, tuning()), c.expected);
  }
}

TEST(AiAddresses, BaseKeyAndPathRules) {
  EXPECT_EQ(ai::base_url(AiProvider::Anthropic, " "), "https://api.anthropic.com/v1");
  EXPECT_EQ(ai::base_url(AiProvider::OpenAi, ""), "https://api.openai.com/v1");
  EXPECT_EQ(ai::base_url(AiProvider::Gemini, ""), "https://generativelanguage.googleapis.com/v1beta");
  EXPECT_EQ(ai::base_url(AiProvider::Ollama, "//"), "http://localhost:11434");
  EXPECT_EQ(ai::base_url(AiProvider::OpenAiCompatible, ""), std::nullopt);
  EXPECT_EQ(ai::base_url(AiProvider::OpenAiCompatible, " http://h:1/v1// "), "http://h:1/v1");

  struct Case {
    const char* base;
    bool may;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", true},
      {"HTTPS://api.example.com", true},
      {"http://localhost:8080/v1", true},
      {"http://LOCALHOST", true},
      {"http://127.0.0.1:1234", true},
      {"http://127.255.3.4/v1", true},
      {"http://[::1]:8080/v1", true},
      {"http://user:pw@127.0.0.1/v1", true},
      {"http://example.com/v1", false},
      {"http://127.0.0.1@example.com/v1", false},
      {"http://127.0.0.1.example.com/v1", false},
      {"http://localhost.example.com", false},
      {"http://128.0.0.1", false},
      // libcurl connects to 127.0.0.1 for these shorthand forms.
      {"http://127.1", true},
      {"http://0x7f.0.0.1/", true},
      {"http://2130706433/", true},
      {"http://[0:0::1]/", true},
      {"http://[::2]/", false},
      {"http://[::1]x/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://0.0.0.0/", false},
      {"http://localhost./", false},
      {"http://example.com\\@127.0.0.1/", false},
      // libcurl reads a login part up to the "@", backslash and all: the host is the one after it.
      {"http://localhost\\@evil.example/v1", false},
      {"http://LOCALHOST\\@evil.example", false},
      {"http://127.0.0.1\\@evil.example/v1", false},
      {"http://[::1]\\@evil.example/v1", false},
      {"http://localhost:8080\\@evil.example/v1", false},
      {"http://localhost%5C@evil.example/v1", false},
      {"http://localhost\\\\@evil.example/v1", false},
      {"http://evil.example#@127.0.0.1/", false},
      {"http://evil.example?@127.0.0.1/", false},
      {"http://127.0.0.1#@evil.example/", true},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1:8080", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::key_may_travel(c.base), c.may) << c.base;

  EXPECT_EQ(ai::encode_path_segment("gemini-1.5_pro~x"), "gemini-1.5_pro~x");
  EXPECT_EQ(ai::encode_path_segment("a/b?c#d e%:"), "a%2Fb%3Fc%23d%20e%25%3A");
  EXPECT_EQ(ai::encode_path_segment("é"), "%C3%A9");
}

}  // namespace
