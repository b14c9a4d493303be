#pragma once
// Starts tests/peers/https_fake.py on a free loopback port with a certificate from a CA made for
// this run (openssl, in a temporary folder), and stops it by PID when destroyed.
#include <sys/types.h>
#include <string>

namespace peers {

class HttpsFake {
public:
  HttpsFake();  // throws std::runtime_error when the fake cannot start
  ~HttpsFake();
  HttpsFake(const HttpsFake&) = delete;
  HttpsFake& operator=(const HttpsFake&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // The test CA as PEM, to hand to the code under test through its API.
  const std::string& ca_pem() const { return ca_pem_; }
  // A second CA that signed nothing here: trusting only it must fail verification.
  const std::string& other_ca_pem() const { return other_ca_pem_; }

private:
  std::string dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  std::string ca_pem_;
  std::string other_ca_pem_;
};

}  // namespace peers
