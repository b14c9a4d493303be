#pragma once
// GLib ownership helpers shared by the address book's two halves.
#include <glib-object.h>

#include <memory>

namespace platform::addressbook::detail {

struct ErrorGuard {
  GError* e = nullptr;
  ~ErrorGuard() {
    if (e) g_error_free(e);
  }
};

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;

}  // namespace platform::addressbook::detail
