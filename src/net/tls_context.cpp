#include "net/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vesk2::net {

namespace {

// Sessions stay resumable for a working day: an FTP control connection can
// last that long, and its data connections resume its session.
constexpr long kSessionLifetimeSeconds = 8 * 60 * 60;
constexpr unsigned char kSessionIdContext[] = "vesk2";

int protocolVersion(TlsVersion v) { return v == TlsVersion::Tls12 ? TLS1_2_VERSION : TLS1_3_VERSION; }

// The reason OpenSSL gave for the last failure, or `fallback`.
std::string openSslReason(const char* fallback)
{
    unsigned long last = 0;
    while (const unsigned long e = ERR_get_error())
        last = e;
    if (last == 0)
        return fallback;
    const char* reason = ERR_reason_error_string(last);
    return reason ? reason : fallback;
}

// A file OpenSSL is about to read must be readable at all: the system's
// reason ("No such file or directory") says more than OpenSSL's.
std::string unreadable(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return std::strerror(errno);
    std::fclose(f);
    return {};
}

// Private keys with a passphrase are refused instead of asked for on a terminal.
int noPassphrase(char*, int, int, void*) { return 0; }

// Clients keep the newest session the server sent on each connection (TLS 1.3
// sends it after the handshake); the connection's TlsChannel points the SSL's
// application data at where it goes.
int rememberSession(SSL* ssl, SSL_SESSION* session)
{
    auto* slot = static_cast<TlsSavedSession*>(SSL_get_app_data(ssl));
    if (!slot || !SSL_SESSION_is_resumable(session))
        return 0;
    *slot = TlsSavedSession::adopt(session);
    return 1; // the reference is ours now
}

SSL_CTX* newContext(const TlsOptions& options, std::string& error)
{
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (!ctx) {
        error = "Cannot create a TLS context: " + openSslReason("out of memory");
        return nullptr;
    }
    if (options.minVersion > options.maxVersion || !SSL_CTX_set_min_proto_version(ctx, protocolVersion(options.minVersion)) ||
        !SSL_CTX_set_max_proto_version(ctx, protocolVersion(options.maxVersion))) {
        SSL_CTX_free(ctx);
        error = "Cannot create a TLS context: unsupported protocol versions";
        return nullptr;
    }
    // Renegotiation only costs the server work a client can ask for at will.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_default_passwd_cb(ctx, noPassphrase);
    return ctx;
}

} // namespace

TlsSavedSession TlsSavedSession::adopt(ssl_session_st* session)
{
    TlsSavedSession saved;
    if (session)
        saved.m_session.reset(session, SSL_SESSION_free);
    return saved;
}

TlsContext::~TlsContext() { SSL_CTX_free(m_ctx); }

TlsContextResult TlsContext::forServer(const std::string& certFile, const std::string& keyFile,
                                       const TlsOptions& options)
{
    TlsContextResult result;
    if (const std::string why = unreadable(certFile); !why.empty()) {
        result.error = "Cannot read the certificate file " + certFile + ": " + why;
        return result;
    }
    if (const std::string why = unreadable(keyFile); !why.empty()) {
        result.error = "Cannot read the private key file " + keyFile + ": " + why;
        return result;
    }
    SSL_CTX* ctx = newContext(options, result.error);
    if (!ctx)
        return result;
    std::shared_ptr<TlsContext> made(new TlsContext(ctx, true));
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
        result.error = "Cannot read the certificate file " + certFile + ": " + openSslReason("not a PEM certificate");
        return result;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        const std::string why = openSslReason("not a PEM private key");
        // OpenSSL compares the key with the certificate while loading it.
        if (why.find("mismatch") != std::string::npos)
            result.error = "The private key file " + keyFile + " does not match the certificate file " + certFile;
        else
            result.error = "Cannot read the private key file " + keyFile + ": " + why;
        return result;
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        ERR_clear_error();
        result.error = "The private key file " + keyFile + " does not match the certificate file " + certFile;
        return result;
    }
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Data connections resume the control connection's session: by session
    // id (kept in a cache of OpenSSL's default, bounded size) or by ticket.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    SSL_CTX_set_session_id_context(ctx, kSessionIdContext, sizeof kSessionIdContext - 1);
    SSL_CTX_set_timeout(ctx, kSessionLifetimeSeconds);
    result.context = std::move(made);
    return result;
}

TlsContextResult TlsContext::forClient(const TlsOptions& options)
{
    TlsContextResult result;
    if (!options.caFile.empty()) {
        if (const std::string why = unreadable(options.caFile); !why.empty()) {
            result.error = "Cannot read the trusted certificates file " + options.caFile + ": " + why;
            return result;
        }
    }
    SSL_CTX* ctx = newContext(options, result.error);
    if (!ctx)
        return result;
    std::shared_ptr<TlsContext> made(new TlsContext(ctx, false));
    // A system without a store still connects; its servers are then unverified.
    SSL_CTX_set_default_verify_paths(ctx);
    ERR_clear_error();
    if (!options.caFile.empty() && SSL_CTX_load_verify_locations(ctx, options.caFile.c_str(), nullptr) != 1) {
        result.error = "Cannot read the trusted certificates file " + options.caFile + ": " +
                       openSslReason("no PEM certificate in it");
        return result;
    }
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, rememberSession);
    result.context = std::move(made);
    return result;
}

} // namespace vesk2::net
