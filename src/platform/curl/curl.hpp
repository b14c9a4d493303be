#pragma once
// The process-wide set-up libcurl and OpenSSL need before the first transfer; HTTP and SMTP both
// call it, and only the first call does anything.

namespace platform::curl {

void global_init();

}  // namespace platform::curl
