#include "platform/dynlib/dynlib.hpp"

#include <dlfcn.h>

#include <cstdio>

namespace platform::dynlib {

std::expected<Library, std::string> Library::open(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return std::unexpected(why ? std::string(why) : std::string(soname) + " could not be loaded");
  }
  return Library(handle, soname);
}

void* Library::symbol(const char* name) const {
  // dlsym's null is also a valid address in principle; no function we ask for is at null.
  return dlsym(handle_, name);
}

std::expected<void, std::string> Library::complete() const {
  if (missing_.empty()) return {};
  return std::unexpected(soname_ + " has no function " + missing_);
}

void report_load_failure(const std::string& detail) { std::fprintf(stderr, "[dynlib] %s\n", detail.c_str()); }

}  // namespace platform::dynlib
