// The command bridge between the pages and the core, and the app:// scheme.
#include <openssl/crypto.h>

#include <cstdio>

#include "platform/framework/internal.hpp"

namespace platform::framework::detail {

namespace {

constexpr std::string_view kOrigin = "app://localhost/";

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void send_reply(PendingReply* p, bool ok, const std::string& json_text) {
  std::string envelope = ok ? R"({"ok":true,"value":)" + json_text + "}" : R"({"ok":false,"error":)" + json_text + "}";
  JSCValue* value = jsc_value_new_string(p->context, envelope.c_str());
  webkit_script_message_reply_return_value(p->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
}

bool same_key(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<GtkWebWindow*>(data);
  Core& c = core();

  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  Reply answer([pending](bool ok, std::string text) {
    if (on_main_thread())
      send_reply(pending, ok, text);
    else
      post_main([pending, ok, text = std::move(text)] { send_reply(pending, ok, text); });
  });

  Invoke invoke;
  invoke.window = window->label();
  invoke.reply = answer;

  char* text = jsc_value_is_object(message) ? jsc_value_to_json(message, 0) : nullptr;
  auto parsed = platform::json::parse(text ? std::string_view(text) : std::string_view("null"));
  g_free(text);
  if (!parsed || !parsed->is_object()) {
    answer.err(Json("invalid command call"));
    return TRUE;
  }
  const Json& call = *parsed;
  auto key = call.find("key");
  auto cmd = call.find("cmd");
  // Only the top-level page of our own interface holds the key; calls from anywhere else fail.
  if (key == call.end() || !key->is_string() || !same_key(key->get<std::string>(), c.invoke_key) ||
      !window->uri().starts_with(kOrigin)) {
    answer.err(Json("this page may not call Larkpost commands"));
    return TRUE;
  }
  if (cmd == call.end() || !cmd->is_string()) {
    answer.err(Json("invalid command call"));
    return TRUE;
  }
  window->command_arrived();
  invoke.name = cmd->get<std::string>();
  if (c.observe_commands) c.observe_commands(invoke.name);
  auto args = call.find("args");
  if (args != call.end() && args->is_object()) invoke.args = *args;
  // The last guard: an exception must never unwind into WebKit's signal emission (that ends the
  // process). The call gets the failure's text; a call answered already keeps its answer.
  try {
    dispatch(c, std::move(invoke));
  } catch (const std::exception& e) {
    answer.err(Json(std::string(e.what())));
  } catch (...) {
    answer.err(Json("the command failed"));
  }
  return TRUE;
}

}  // namespace

namespace {

// The handle every page of ours reads before its own scripts run. JSON is valid script source; the
// dump escapes what could end a string early, and replaces invalid UTF-8.
WebKitUserScript* add_key_script(Core& c, GtkWebWindow& window, WebKitUserContentManager* content,
                                 const Json* start_data) {
  std::string script =
      "Object.defineProperty(window, '__LARKPOST__', {value: Object.freeze({key: " + Json(c.invoke_key).dump() +
      ", label: " + Json(window.label()).dump();
  if (start_data) script += ", start: " + start_data->dump(-1, ' ', false, Json::error_handler_t::replace);
  script += "}), writable: false, configurable: false});";
  const char* allow[] = {"app://*/*", nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  return user_script;
}

}  // namespace

WebKitUserScript* install_bridge(Core& c, GtkWebWindow& window, WebKitUserContentManager* content,
                                 const Json* start_data) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "larkpost", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::larkpost", G_CALLBACK(on_message), &window);
  return add_key_script(c, window, content, start_data);
}

WebKitUserScript* replace_key_script(Core& c, GtkWebWindow& window, WebKitUserContentManager* content,
                                     WebKitUserScript* old, const Json* start_data) {
  WebKitUserScript* fresh = add_key_script(c, window, content, start_data);
  webkit_user_content_manager_remove_script(content, old);
  webkit_user_script_unref(old);
  return fresh;
}

// ---- app:// ----

namespace {

GtkWebWindow* window_showing(Core& c, WebKitWebView* view) {
  if (!view) return nullptr;
  for (auto& [label, w] : c.windows)
    if (w->web_view() == view) return w.get();
  return nullptr;
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The page with the application's markup inside its root element; none when there is no markup
// for it. A hook that fails leaves the page as it is: the page must load whatever the markup does.
std::optional<std::string> with_markup(Core& c, std::string_view page, const std::string& path,
                                       const std::string& query) {
  if (!c.config.page_markup) return std::nullopt;
  static constexpr std::string_view kRoot = "<div id=\"root\">";
  auto at = page.find(kRoot);
  if (at == std::string_view::npos) return std::nullopt;
  std::string markup;
  try {
    markup = c.config.page_markup(path, query);
  } catch (...) {
    return std::nullopt;
  }
  if (markup.empty()) return std::nullopt;
  std::string out;
  out.reserve(page.size() + markup.size());
  out.append(page.substr(0, at + kRoot.size()));
  out.append(markup);
  out.append(page.substr(at + kRoot.size()));
  return out;
}

// A path of the interface's own files that goes into an attribute as it is.
bool plain_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '.') return false;
  for (unsigned char ch : path)
    if (!g_ascii_isalnum(ch) && ch != '/' && ch != '.' && ch != '_' && ch != '-') return false;
  return true;
}

}  // namespace

std::string with_preloads(std::string_view page, std::span<const std::string> paths) {
  static constexpr std::string_view kHeadEnd = "</head>";
  auto at = page.find(kHeadEnd);
  if (at == std::string_view::npos) return {};
  std::string links;
  for (const auto& path : paths)
    if (plain_path(path)) links += R"(<link rel="modulepreload" crossorigin href="./)" + path + R"(">)";
  if (links.empty()) return {};
  std::string out;
  out.reserve(page.size() + links.size());
  out.append(page.substr(0, at));
  out += links;
  out.append(page.substr(at));
  return out;
}

namespace {

// The page's preloads that the interface has.
std::vector<std::string> present_preloads(const Core& c) {
  std::vector<std::string> present;
  for (const auto& path : c.config.page_preloads)
    if (find_asset(path)) present.push_back(path);
  return present;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  Core& c = core();
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string path;
  if (uri.starts_with(kOrigin))
    path = uri.substr(kOrigin.size());
  else {
    finish_not_found(request);
    return;
  }
  std::string query;
  if (auto q = path.find_first_of("?#"); q != std::string::npos) {
    if (path[q] == '?') {
      auto end = path.find('#', q);
      query = path.substr(q + 1, end == std::string::npos ? std::string::npos : end - q - 1);
    }
    path.resize(q);
  }
  if (path.empty()) path = "index.html";
  auto asset = find_asset(path);
  if (!asset) {
    finish_not_found(request);
    return;
  }
  GBytes* bytes = nullptr;
  if (path.ends_with(".html")) {
    GtkWebWindow* window = window_showing(c, webkit_uri_scheme_request_get_web_view(request));
    // Before the answer: WebKit hands the web process the window's scripts ahead of the document.
    const bool first = window && window->document_requested();
    std::string themed = with_theme_attribute(c, asset->bytes);
    std::string_view page = themed.empty() ? std::string_view(asset->bytes) : std::string_view(themed);
    // Under the window's picture of its first screen, markup drawing the same screen would never be
    // seen, and the page reads its code only after painting it: the interface would take over later.
    std::optional<std::string> marked;
    if (!first || !window->shows_picture()) marked = with_markup(c, page, path, query);
    if (!marked) {
      std::string preloaded = with_preloads(page, present_preloads(c));
      if (!preloaded.empty())
        marked = std::move(preloaded);
      else if (!themed.empty())
        marked = std::move(themed);
    }
    if (marked) {
      auto* owned = new std::string(std::move(*marked));
      bytes = g_bytes_new_with_free_func(
          owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    }
  }
  if (!bytes) bytes = g_bytes_new_static(asset->bytes.data(), asset->bytes.size());
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  std::string mime(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (path.ends_with(".html") && !c.config.content_security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", c.config.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_app_scheme(Core&, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

}  // namespace platform::framework::detail
