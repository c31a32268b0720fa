#pragma once
// TLS for the socket chain: the context a connection's TLS is made from, and
// a session saved for resumption. The TLS itself runs inside TCustomWSocket
// (StartTls, OnTlsDone, TlsInfo); the state of one connection is TlsChannel.
//
// How FTP over TLS uses it
//
//   Server, once:   auto made = TlsContext::forServer("cert.pem", "key.pem");
//                   if (!made) log(made.error);           // names the file
//   AUTH TLS:       ctrl.SendStr("234 AUTH TLS OK\r\n");  // goes out in clear,
//                   ctrl.StartTls(TlsRole::Server, *made.context); // then the handshake
//                   OnTlsDone(ctrl, 0): commands and replies are now encrypted;
//                   line mode works unchanged above the TLS.
//   PROT P data:    after Dup (PASV) or Connect (PORT) succeeded, before any
//                   byte of the transfer: data.StartTls(TlsRole::Server, same
//                   context); send or receive from OnTlsDone(data, 0) on.
//                   The context's session cache and tickets let the client
//                   resume the control connection's session; TlsInfo().resumed
//                   tells whether it did.
//
//   Client, once:   auto made = TlsContext::forClient();  // the system's trust store
//   AUTH TLS:       on the 234 reply: ctrl.StartTls(TlsRole::Client, ctx, host);
//                   in OnTlsDone(ctrl, 0) look at ctrl.TlsInfo(): when
//                   !verified, show verifyResult and the certificate's
//                   fingerprint to the person; Close() if they refuse.
//   PROT P data:    the client is always the TLS client, also when it accepted
//                   the TCP connection (PORT): data.StartTls(TlsRole::Client,
//                   ctx, host, ctrl.TlsSession()). Servers such as vsftpd refuse
//                   a data connection that does not resume the control
//                   connection's session. With TLS 1.3 the server sends that
//                   session after the handshake: it is there once a reply has
//                   been read on the control connection after OnTlsDone (the
//                   replies to PBSZ and PROT, at the latest).
//
// Contexts are shared by any number of connections on the loop's thread and
// must outlive only the StartTls calls (a connection keeps what it needs).

#include <memory>
#include <string>

// OpenSSL's own types, kept out of every header of the socket chain.
struct ssl_ctx_st;
struct ssl_session_st;

namespace vesk2::net {

enum class TlsRole { Client, Server };
enum class TlsVersion { Tls12, Tls13 };

struct TlsOptions {
    TlsVersion minVersion = TlsVersion::Tls12;
    TlsVersion maxVersion = TlsVersion::Tls13;
    // Clients: a PEM file of certificates to trust besides the system's store
    // (a self-signed server certificate the person accepted for good).
    std::string caFile;
};

// A TLS session a client can offer again on another connection to the same
// server. Empty until the server has sent one.
class TlsSavedSession {
public:
    TlsSavedSession() = default;
    // Takes over the reference the caller holds.
    static TlsSavedSession adopt(ssl_session_st* session);

    bool empty() const { return !m_session; }
    ssl_session_st* handle() const { return m_session.get(); }

private:
    std::shared_ptr<ssl_session_st> m_session;
};

class TlsContext;

// The outcome of making a context: the context, or the reason it could not be
// made (naming the file at fault).
struct TlsContextResult {
    std::shared_ptr<TlsContext> context;
    std::string error;
    explicit operator bool() const { return context != nullptr; }
};

class TlsContext {
public:
    // A server context from a PEM certificate file (the chain may follow the
    // certificate) and a PEM private key file without a passphrase.
    static TlsContextResult forServer(const std::string& certFile, const std::string& keyFile,
                                      const TlsOptions& options = {});
    // A client context that verifies servers against the system's default
    // store and options.caFile. Verification failures are reported, never
    // fatal: the owner decides (TlsInfo().verified).
    static TlsContextResult forClient(const TlsOptions& options = {});

    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    ssl_ctx_st* handle() const { return m_ctx; }
    bool isServer() const { return m_server; }

private:
    TlsContext(ssl_ctx_st* ctx, bool server) : m_ctx(ctx), m_server(server) {}

    ssl_ctx_st* m_ctx;
    bool m_server;
};

} // namespace vesk2::net
