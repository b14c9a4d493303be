#pragma once
// Libraries opened on first use: a feature that only runs later (notifications, sounds, updates)
// keeps its library out of the program's start, and loads it, once, the first time it is needed.
// The functions are typed as the library's own header declares them (`decltype(&notify_init)`),
// so calls through them are checked as direct calls would be.
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace platform::dynlib {

// Writes "[dynlib] <detail>" to standard error.
void report_load_failure(const std::string& detail);

// A shared library opened at run time. Its handle is never closed: the functions taken from it
// stay valid for the life of the program.
class Library {
public:
  // By SONAME (or path), RTLD_NOW | RTLD_LOCAL. The error is the loader's own text.
  static std::expected<Library, std::string> open(const char* soname);

  // Sets `slot` to the named function. A name the library lacks leaves it null and is
  // remembered for complete().
  template <typename F>
  Library& resolve(F& slot, const char* name) {
    void* found = symbol(name);
    slot = reinterpret_cast<F>(found);
    if (!found && missing_.empty()) missing_ = name;
    return *this;
  }

  // Whether every function asked for was found; the error names the first one missing.
  std::expected<void, std::string> complete() const;

private:
  Library(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* symbol(const char* name) const;

  void* handle_ = nullptr;
  std::string soname_;
  std::string missing_;
};

// A table of functions, filled the first time any thread asks for it; later and concurrent
// callers get the same outcome and never load again. When a library or a function is missing
// the outcome is `unavailable`, the sentence the feature shows its user, and the loader's own
// detail goes to standard error, once.
template <typename Table>
class OnFirstUse {
public:
  using Fill = std::expected<void, std::string> (*)(Table&);

  OnFirstUse(std::string unavailable, Fill fill) : unavailable_(std::move(unavailable)), fill_(fill) {}

  const std::expected<Table, std::string>& get() {
    std::call_once(once_, [this] {
      Table table{};
      auto filled = fill_(table);
      if (filled) {
        loaded_ = table;
      } else {
        report_load_failure(filled.error());
        loaded_ = std::unexpected(unavailable_);
      }
    });
    return loaded_;
  }

private:
  std::string unavailable_;
  Fill fill_;
  std::once_flag once_;
  std::expected<Table, std::string> loaded_ = std::unexpected(std::string());
};

}  // namespace platform::dynlib
