/*
 * Turns a connected TCP socket into a verified TLS stream and gathers the trust anchors that the
 * verification rests on. `handshake` checks the host, builds a context with `make_client_context`,
 * which fills its store through `load_roots`, and ties the host to the connection before any TLS
 * byte is sent. The anchors have two process-wide sources: the built-in bundle, parsed once and
 * shared, and a mutex-guarded list of test roots kept as PEM text and parsed again for each store.
 * A context or bundle holds the test roots present when it was built; later additions do not reach
 * it.
 */
#include "platform/tls/tls.hpp"

#include <mutex>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/openssl.hpp"

namespace platform::tls {

namespace detail {
extern const char kBuiltinRoots[];
extern const std::size_t kBuiltinRootsSize;
extern const std::size_t kBuiltinRootCount;
}  // namespace detail

namespace {

namespace asio = boost::asio;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Reading stops at the first failure, be it the end of the text or a damaged block; the
// certificates before it are returned. Text without a certificate gives an empty vector, which
// `add_test_root` relies on.
std::vector<X509Ptr> read_certificates(std::string_view pem) {
  std::vector<X509Ptr> out;
  // The BIO reads the caller's bytes in place, so `pem` must stay alive until BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return out;
  while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(x);
  ERR_clear_error();  // the end of the bundle reads as an error
  BIO_free(bio);
  return out;
}

// Parsed once; each connection's store takes its own references. Never destroyed, as the test
// roots below: a thread of the run time may still be connecting while the process exits.
const std::vector<X509Ptr>& builtin_certificates() {
  // The language runs this initialisation once even when several threads make their first
  // connection together.
  static const auto* certs = new std::vector<X509Ptr>(read_certificates(builtin_roots_pem()));
  return *certs;
}

// Holds PEM text because `trusted_roots_pem` hands out text, while `load_roots` can parse it when
// needed. `pem` is touched only with `mutex` held.
struct TestRoots {
  std::mutex mutex;
  std::vector<std::string> pem;
};

TestRoots& test_roots() {
  static auto* roots = new TestRoots;
  return *roots;
}

// Reports the oldest queued error, then empties this thread's queue so that leftovers are not
// taken for the cause of a later failure.
std::string openssl_error_text() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

std::string_view builtin_roots_pem() { return {detail::kBuiltinRoots, detail::kBuiltinRootsSize}; }
std::size_t builtin_root_count() { return detail::kBuiltinRootCount; }

Result<void> add_test_root(std::string_view pem) {
  // Parsed only to prove that a certificate is there; the text itself is what gets stored.
  if (read_certificates(pem).empty())
    return std::unexpected(Error{Error::Kind::Setup, "no certificate in the test root"});
  auto& roots = test_roots();
  std::lock_guard lock(roots.mutex);
  roots.pem.emplace_back(pem);
  return {};
}

void clear_test_roots() {
  auto& roots = test_roots();
  std::lock_guard lock(roots.mutex);
  roots.pem.clear();
}

std::string trusted_roots_pem() {
  std::string out(builtin_roots_pem());
  auto& roots = test_roots();
  std::lock_guard lock(roots.mutex);
  for (const auto& p : roots.pem) {
    // Without this break, the END line of one bundle and the BEGIN line of the next would run
    // together and the next certificate could not be read.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += p;
  }
  return out;
}

// Stops at the first root that cannot be added, which leaves the store partly filled;
// `make_client_context` then drops the whole context.
Result<void> load_roots(X509_STORE* store) {
  auto add = [&](X509* x) -> bool {
    if (X509_STORE_add_cert(store, x) == 1) return true;
    // the same root twice is harmless
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return ERR_GET_REASON(e) == X509_R_CERT_ALREADY_IN_HASH_TABLE;
  };
  for (const auto& x : builtin_certificates())
    if (!add(x.get())) return std::unexpected(Error{Error::Kind::Setup, "cannot add a built-in root"});
  // Copied under the lock and parsed after its release, so parsing never holds up a thread that
  // adds or clears roots.
  std::vector<std::string> extra;
  {
    auto& roots = test_roots();
    std::lock_guard lock(roots.mutex);
    extra = roots.pem;
  }
  for (const auto& pem : extra)
    for (const auto& x : read_certificates(pem))
      if (!add(x.get())) return std::unexpected(Error{Error::Kind::Setup, "cannot add a test root"});
  return {};
}

Result<void> load_roots(SSL_CTX* ctx) { return load_roots(SSL_CTX_get_cert_store(ctx)); }

// Addresses are accepted first, so the colons of IPv6 never reach the label scan. For names,
// "mail.example.org." passes because one final dot is dropped, "a..b" fails at the second dot with
// `label` at 0, and "-a" and "a-.b" fail on their hyphens.
bool valid_server_name(std::string_view host) {
  boost::system::error_code ec;
  asio::ip::make_address(std::string(host), ec);
  if (!ec) return true;
  if (host.empty() || host.size() > 253) return false;
  if (host.back() == '.') host.remove_suffix(1);
  std::size_t label = 0;
  char prev = '.';
  for (char c : host) {
    if (c == '.') {
      if (label == 0 || prev == '-') return false;
      label = 0;
    } else {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok || (label == 0 && c == '-')) return false;
      ++label;
      if (label > 63) return false;
    }
    prev = c;
  }
  // `label` is 0 here for "." and for "a..", which still ends in a dot after one was dropped.
  return label > 0 && prev != '-';
}

Result<std::unique_ptr<asio::ssl::context>> make_client_context() {
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* native = ctx->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1)
    return std::unexpected(Error{Error::Kind::Setup, openssl_error_text()});
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // With no callback, OpenSSL's own verdict stands: a failed chain or name check breaks off the
  // handshake.
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  if (auto r = load_roots(native); !r) return std::unexpected(r.error());
  return ctx;
}

asio::awaitable<Result<Stream>> handshake(asio::ip::tcp::socket&& socket_ref, std::string_view host_view) {
  // The socket is owned here from now on, so an error return also closes the connection.
  asio::ip::tcp::socket socket = std::move(socket_ref);
  const std::string host(host_view);
  if (!valid_server_name(host)) co_return std::unexpected(Error{Error::Kind::InvalidName, "invalid dns name"});
  auto ctx = make_client_context();
  if (!ctx) co_return std::unexpected(ctx.error());
  Stream stream(std::move(*ctx), std::move(socket));
  SSL* ssl = stream.ssl().native_handle();
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    // an address is checked against the certificate's IP entries; SNI carries names only
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address.to_string().c_str()) != 1)
      co_return std::unexpected(Error{Error::Kind::Setup, openssl_error_text()});
  } else {
    // SNI and certificates carry names without the final dot.
    std::string name = host;
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 || SSL_set1_host(ssl, name.c_str()) != 1)
      co_return std::unexpected(Error{Error::Kind::Setup, openssl_error_text()});
    // A wildcard must fill its label: "*.example.org" can match, "mail*.example.org" cannot.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  }
  // as_tuple returns the error code as a value, so a failed handshake reaches the branch below and
  // does not throw.
  auto [hec] =
      co_await stream.ssl().async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (hec) {
    std::string text = hec.message();
    // Adds the reason when the certificate was at fault, such as an expired one; X509_V_OK means
    // the failure lay elsewhere.
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) text += std::string(": ") + X509_verify_cert_error_string(verify);
    ERR_clear_error();
    co_return std::unexpected(Error{Error::Kind::Handshake, std::move(text)});
  }
  co_return std::move(stream);
}

}  // namespace platform::tls
