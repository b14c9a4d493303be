// Renders a first-screen copy (read from standard input) to the markup the core serves inside the
// main window's root, for the copy's own accounts and the theme named as the argument. The browser
// tests compare what that markup paints with what the interface draws.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "first_screen/copy.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: first_copy_render dark|light < copy.json\n");
    return 2;
  }
  std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto copy = platform::json::parse(text);
  if (!copy) return 1;
  auto accounts = first_screen::copy_accounts(*copy);
  if (!accounts) return 1;
  auto markup = first_screen::render_first_copy(std::string_view(text), *accounts, argv[1]);
  if (!markup) return 1;
  std::cout << *markup;
  return 0;
}
