#pragma once
// The entry points of the address-book module (larkpost-addressbook.so), which alone links
// libebook. The program and the module are built and installed together; the ABI number lets the
// program refuse a module of another build instead of misreading its cards.
#include <vector>

#include "platform/addressbook/addressbook.hpp"

namespace platform::addressbook::detail {

inline constexpr int kAbi = 1;
inline constexpr const char* kAbiSymbol = "larkpost_addressbook_abi";
inline constexpr const char* kUsableSymbol = "larkpost_addressbook_usable";
inline constexpr const char* kReadSymbol = "larkpost_addressbook_read";

using AbiFn = int (*)();
using UsableFn = bool (*)();                      // the registry answered
using ReadFn = void (*)(std::vector<Card>* out);  // appends every card with an address

}  // namespace platform::addressbook::detail
