/*
 * Creates two self-signed CAs and a server certificate with the openssl command line, then spawns
 * the Python script with that certificate and learns its port from the first line it prints. Two
 * pipes tie the processes together: one carries that line back, the other is the child's standard
 * input, held open for the object's lifetime. Certificates must exist before the spawn, and the
 * constructor returns only after the port is known, so the object is usable at once.
 */
#include "peers/https_fake.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace peers {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Both output streams of the command are discarded, so the exception carries only the command
// text; rerun that by hand to see why openssl refused.
void run(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

void make_ca(const std::string& dir, const std::string& name) {
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Larkpost " + name +
      " CA' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout '" + dir +
      "/" + name + ".key' -out '" + dir + "/" + name + ".pem'");
}

}  // namespace

HttpsFake::HttpsFake() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lp-https-fake-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  make_ca(dir_, "test");
  make_ca(dir_, "other");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the signing command below reads it as its extfile.
  std::ofstream(dir_ + "/ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                      "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 -keyout '" + dir_ +
      "/server.key' -out '" + dir_ + "/server.csr'");
  run("openssl x509 -req -days 2 -in '" + dir_ + "/server.csr' -CA '" + dir_ + "/test.pem' -CAkey '" + dir_ +
      "/test.key' -CAcreateserial -extfile '" + dir_ + "/ext.cnf' -out '" + dir_ + "/server.pem'");
  ca_pem_ = slurp(dir_ + "/test.pem");
  other_ca_pem_ = slurp(dir_ + "/other.pem");

  int out[2], in[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 clears the flag on descriptors 0
  // and 1 only. If the child inherited the write end of its own standard input, closing stdin_
  // here would never give it end of file.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The fake's standard input: we keep the write end, so the fake ends with this process.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  stdin_ = in[1];
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  std::string script = std::string(LARKPOST_SOURCE_DIR) + "/tests/peers/https_fake.py";
  std::string cert = dir_ + "/server.pem", key = dir_ + "/server.key";
  char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), cert.data(), key.data(), nullptr};
  int rc = posix_spawn(&pid_, "/usr/bin/python3", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(in[0]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("could not start the HTTPS fake");
  }
  FILE* f = ::fdopen(out[0], "r");
  char line[64] = {};
  // Blocks until the child prints a line or exits; an exit gives end of file because the parent
  // has already closed its copy of the write end. "PORT 40123" sets port_ to 40123.
  if (!f || !std::fgets(line, sizeof line, f) || std::sscanf(line, "PORT %d", &port_) != 1) {
    if (f) std::fclose(f);
    ::close(stdin_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the HTTPS fake did not start");
  }
  std::fclose(f);
}

HttpsFake::~HttpsFake() {
  if (stdin_ >= 0) ::close(stdin_);
  // waitpid both reaps the child and ensures it has ended before its folder is deleted below.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The error_code overload reports failure without throwing, which matters in a destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace peers
