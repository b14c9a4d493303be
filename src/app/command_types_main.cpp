// Writes the interface's command types (command_types.hpp) to the file named by its argument,
// leaving the file untouched when it already holds them, so an unchanged table costs the interface
// no rebuild.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "app/command_types.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: larkpost_command_types OUTPUT.ts\n");
    return 2;
  }
  try {
    const std::string text = app::interface_command_types();
    std::ifstream in(argv[1], std::ios::binary);
    const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.is_open() && old == text) return 0;
    in.close();
    const std::string temporary = std::string(argv[1]) + ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) {
        std::fprintf(stderr, "larkpost_command_types: cannot write %s\n", temporary.c_str());
        return 1;
      }
    }
    if (std::rename(temporary.c_str(), argv[1]) != 0) {
      std::fprintf(stderr, "larkpost_command_types: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "larkpost_command_types: %s\n", e.what());
    return 1;
  }
  return 0;
}
