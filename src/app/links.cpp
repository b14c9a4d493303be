#include <algorithm>
#include <cctype>

#include "app/run.hpp"

namespace app {

namespace fw = platform::framework;

namespace {

// The scheme of a URL, lower-cased; empty when the text has none.
std::string scheme_of(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (char& ch : scheme) {
    unsigned char u = static_cast<unsigned char>(ch);
    if (!(std::isalnum(u) || ch == '+' || ch == '-' || ch == '.')) return {};
    ch = static_cast<char>(std::tolower(u));
  }
  return scheme;
}

}  // namespace

// Only the interface itself loads in our windows: its own scheme, blank pages, and the inline
// documents the reader shows mail in. Every other URL is refused; a link the user clicked is
// handed to the system, while a navigation a page started on its own (a message's refresh, a
// form, a script) goes nowhere.
bool navigation_guard(const std::string& url, bool user_clicked) {
  std::string scheme = scheme_of(url);
  if (scheme == "app" || scheme == "about" || scheme == "data" || scheme == "blob") return true;
  if (user_clicked) open_external_url(fw::App::get(), url);
  return false;
}

void new_window_handler(const std::string& url, bool user_clicked) {
  if (user_clicked) open_external_url(fw::App::get(), url);
}

void open_external_url(fw::App& app, const std::string& url) {
  std::string scheme = scheme_of(url);
  if (scheme == "http" || scheme == "https" || scheme == "tel") {
    fw::opener::open_url(url);
  } else if (scheme == "mailto") {
    app.emit_all("compose-mailto", url);
  }
}

fw::WindowBuilder attach_link_handlers(fw::App&, fw::WindowBuilder builder) {
  builder.navigation_guard = navigation_guard;
  builder.new_window_handler = new_window_handler;
  return builder;
}

}  // namespace app
