#include "platform/curl/curl.hpp"

#include <mutex>

#include <curl/curl.h>

#include "platform/openssl.hpp"

namespace platform::curl {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // OpenSSL, under curl, keeps its state until the process has ended (platform/openssl.hpp).
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

}  // namespace platform::curl
