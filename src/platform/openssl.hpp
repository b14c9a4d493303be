#pragma once
// OpenSSL's process-wide state lives until the process has ended. By default OpenSSL frees it from
// an exit handler that its first call registers; but the run time's threads are never joined, so one
// may still be closing a connection (curl's pooled ones, a TLS session) while the process exits,
// and it would then take locks that handler has freed. Only the first call can turn the handler
// off, so every file that calls OpenSSL includes this header: the call below then runs while the
// program's statics are initialised, before any other.
#include <openssl/crypto.h>

namespace platform::openssl {

inline const bool kKeptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace platform::openssl
