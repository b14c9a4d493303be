/*
 * Fills tables of function pointers from libnotify and libcanberra at run time: each accessor
 * keeps a static loader that is given a fill function and the error text for its feature, and
 * callers must check the returned expected before calling through the table.
 */
#include "platform/framework/desktop_libs.hpp"

#include "platform/dynlib/dynlib.hpp"

namespace platform::framework::detail {

namespace {

std::expected<void, std::string> fill_libnotify(Libnotify& f) {
  auto lib = dynlib::Library::open("libnotify.so.4");
  if (!lib) return std::unexpected(lib.error());
  lib->resolve(f.init, "notify_init")
      .resolve(f.is_initted, "notify_is_initted")
      .resolve(f.get_server_caps, "notify_get_server_caps")
      .resolve(f.notification_new, "notify_notification_new")
      .resolve(f.notification_set_hint, "notify_notification_set_hint")
      .resolve(f.notification_show, "notify_notification_show");
  // No resolve above is checked by itself; this one result answers for the whole chain.
  return lib->complete();
}

std::expected<void, std::string> fill_libcanberra(Libcanberra& f) {
  // The GTK flavour brings the core library in as its own dependency; the core's functions are
  // looked up in the core.
  auto gtk = dynlib::Library::open("libcanberra-gtk3.so.0");
  if (!gtk) return std::unexpected(gtk.error());
  gtk->resolve(f.gtk_context_get, "ca_gtk_context_get");
  // Checked before the core library is opened, so a failed GTK lookup returns here with the core's
  // pointers not yet looked up.
  if (auto done = gtk->complete(); !done) return done;
  auto core = dynlib::Library::open("libcanberra.so.0");
  if (!core) return std::unexpected(core.error());
  core->resolve(f.context_cancel, "ca_context_cancel")
      .resolve(f.context_play, "ca_context_play")
      .resolve(f.strerror, "ca_strerror");
  return core->complete();
}

}  // namespace

const std::expected<Libnotify, std::string>& libnotify() {
  // Built during the first call; the language makes threads that arrive meanwhile wait for it.
  static dynlib::OnFirstUse<Libnotify> lib("Notifications are not available on this desktop.", fill_libnotify);
  return lib.get();
}

const std::expected<Libcanberra, std::string>& libcanberra() {
  static dynlib::OnFirstUse<Libcanberra> lib("Sounds are not available on this desktop.", fill_libcanberra);
  return lib.get();
}

}  // namespace platform::framework::detail
