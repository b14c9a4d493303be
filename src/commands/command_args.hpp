#pragma once
// The argument records of the commands. A record lists its keys in the order the router reads
// them, each with the member it fills and how that member's JSON is read; the router's one reader
// fills the record from the page's arguments and answers the first bad key with its sentence.
//
//   struct RenameArgs {
//     std::string account_id;
//     std::optional<std::string> parent_id;
//     static constexpr auto keys() {
//       return std::tuple{arg("accountId", &RenameArgs::account_id), arg("parentId", &RenameArgs::parent_id)};
//     }
//   };
//
// A member of optional type is optional: absent and null leave it empty. Any other member is
// required: absent is "missing required key", and null goes to the reader like any other value
// (so the sentence says what was expected instead).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "platform/framework/framework.hpp"
#include "platform/json/json.hpp"

namespace commands {

// Every command answers with the core's result and error records.
using core::AppError;
using core::fail;
using core::Result;

// The type a reader produces for a member: the member's own, or what an optional member holds.
template <typename T>
struct is_optional_arg : std::false_type {
  using value_type = T;
};
template <typename T>
struct is_optional_arg<std::optional<T>> : std::true_type {
  using value_type = T;
};
template <typename Member>
using arg_value_t = typename is_optional_arg<Member>::value_type;

template <typename T>
using ArgReader = platform::json::Read<T> (*)(const platform::json::Value&);

// One key of a record.
template <typename Record, typename Member>
struct ArgKey {
  std::string_view key;
  Member Record::*member;
  ArgReader<arg_value_t<Member>> read;
};

// The reader of the plain argument types; records name their own.
template <typename T>
constexpr ArgReader<T> plain_reader() {
  if constexpr (std::is_same_v<T, std::string>)
    return &platform::json::read_string;
  else if constexpr (std::is_same_v<T, bool>)
    return &platform::json::read_bool;
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return &platform::json::read_u32;
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return &platform::json::read_u64;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return &platform::json::read_string_array;
  else
    static_assert(sizeof(T) == 0, "a record member of this type names its reader");
}

template <typename Record, typename Member>
constexpr ArgKey<Record, Member> arg(std::string_view key, Member Record::*member) {
  return {key, member, plain_reader<arg_value_t<Member>>()};
}

template <typename Record, typename Member>
constexpr ArgKey<Record, Member> arg(std::string_view key, Member Record::*member,
                                     ArgReader<arg_value_t<Member>> read) {
  return {key, member, read};
}

// The record of a command that reads no argument (any it is sent are ignored).
struct NoArgs {
  static constexpr auto keys() { return std::tuple{}; }
};

// A shared state of the application, registered by setup before the first command.
template <typename T>
std::shared_ptr<T> shared_state() {
  return platform::framework::App::get().state<T>();
}

}  // namespace commands
