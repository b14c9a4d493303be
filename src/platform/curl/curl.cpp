#include "platform/curl/curl.hpp"

#include <mutex>

#include <curl/curl.h>
#include <openssl/crypto.h>

namespace platform::curl {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The run time's threads are never joined, so a transfer may still be closing while the
    // process exits: OpenSSL must not free its state from an exit handler under it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

}  // namespace platform::curl
