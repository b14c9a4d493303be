#include <cstring>

#include "app/run.hpp"

int main(int argc, char** argv) {
  // --automation: driven by WebKitWebDriver in the end-to-end tests.
  bool automation = argc > 1 && std::strcmp(argv[1], "--automation") == 0;
  return app::run(automation);
}
