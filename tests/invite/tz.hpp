#pragma once
// Sets the process's local time zone for one test and puts the old one back afterwards, so
// results never depend on the machine's zone. POSIX rule strings need no zone database.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace invite_test {

// Clocks go forward at 02:00 on the second Sunday of March and back at 02:00 on the first
// Sunday of November (2024: 10 March and 3 November).
inline constexpr const char* kNewYorkRules = "EST5EDT,M3.2.0,M11.1.0";

class ScopedTz {
public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

private:
  std::optional<std::string> old_;
};

// Joins lines with CR LF, as calendar files are sent.
inline std::string ics(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

}  // namespace invite_test
