// For tests and benchmarks only: one TLS handshake run in memory between a
// server that presents an Issuer's site certificate from its server-name
// callback and a client that trusts only the authority and checks the name.
// Thread safety: each call uses its own objects; the server context may be
// shared by any number of threads.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

#include "internal/webproxy/issuer.h"

namespace brisel::webproxy::testing {

using SslCtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// The server side: no certificate of its own; each handshake gets the site
// certificate for the name the client sent.
inline SslCtxPtr ServerContext(Issuer* issuer) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  SSL_CTX_set_tlsext_servername_callback(ctx.get(), +[](SSL* ssl, int*, void* arg) -> int {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    auto cert = static_cast<Issuer*>(arg)->get(name ? name : "");
    if (!cert || !Present(ssl, **cert)) return SSL_TLSEXT_ERR_ALERT_FATAL;
    return SSL_TLSEXT_ERR_OK;
  });
  SSL_CTX_set_tlsext_servername_arg(ctx.get(), issuer);
  return ctx;
}

// The client side: trusts only the authority.
inline SslCtxPtr ClientContext(const CA& ca) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), ca.Cert.get());
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  return ctx;
}

struct HandshakeResult {
  bool ok = false;
  long verify = -1;    // the client's verification result (X509_V_OK = 0)
  int chain = 0;       // certificates the server sent
  std::string subject_cn;
};

// One handshake for `name` (sent as the server name and checked as the host).
inline HandshakeResult Handshake(SSL_CTX* server_ctx, SSL_CTX* client_ctx, const std::string& name) {
  HandshakeResult r;
  SSL* client = SSL_new(client_ctx);
  SSL* server = SSL_new(server_ctx);
  BIO* a = nullptr;
  BIO* b = nullptr;
  BIO_new_bio_pair(&a, 0, &b, 0);
  SSL_set_bio(client, a, a);
  SSL_set_bio(server, b, b);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  SSL_set_tlsext_host_name(client, name.c_str());
  SSL_set1_host(client, name.c_str());
  bool client_done = false, server_done = false, failed = false;
  for (int round = 0; round < 20 && !(client_done && server_done) && !failed; ++round) {
    for (auto [ssl, done] : {std::pair{client, &client_done}, std::pair{server, &server_done}}) {
      if (*done) continue;
      int rc = SSL_do_handshake(ssl);
      if (rc == 1) {
        *done = true;
      } else {
        int e = SSL_get_error(ssl, rc);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) failed = true;
      }
    }
  }
  r.ok = client_done && server_done && !failed;
  r.verify = SSL_get_verify_result(client);
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client)) r.chain = sk_X509_num(chain);
  if (X509* peer = SSL_get0_peer_certificate(client)) {
    char buf[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, buf, sizeof buf);
    r.subject_cn = buf;
  }
  ERR_clear_error();
  SSL_free(client);
  SSL_free(server);
  return r;
}

}  // namespace brisel::webproxy::testing
