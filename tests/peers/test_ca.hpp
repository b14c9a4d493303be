#pragma once
// A throw-away test CA and a server certificate for localhost / 127.0.0.1, made by
// tests/peers/make-test-ca in a fresh temporary folder (removed with the object).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef LARKPOST_SOURCE_DIR
#error "tests are built with LARKPOST_SOURCE_DIR"
#endif

namespace peers {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
public:
  explicit TempDir(const std::string& prefix = "larkpost-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

struct TestCa {
  TempDir dir{"larkpost-ca"};
  std::filesystem::path ca_pem, server_pem, server_key;
  std::string ca_text() const { return read_file(ca_pem); }
};

// Extra DNS names may be added to the server certificate.
inline std::unique_ptr<TestCa> make_test_ca(const std::vector<std::string>& extra_names = {}) {
  auto ca = std::make_unique<TestCa>();
  std::string cmd =
      std::string("'") + LARKPOST_SOURCE_DIR + "/tests/peers/make-test-ca' '" + ca->dir.path().string() + "'";
  for (const auto& n : extra_names) cmd += " '" + n + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-test-ca failed");
  ca->ca_pem = ca->dir.path() / "ca.pem";
  ca->server_pem = ca->dir.path() / "server.pem";
  ca->server_key = ca->dir.path() / "server.key";
  return ca;
}

}  // namespace peers
