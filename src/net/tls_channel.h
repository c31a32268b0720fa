#pragma once
// TlsChannel: the TLS state of one connection. It owns the SSL object and a
// BIO pair with two fixed rings between OpenSSL and the socket: the socket
// receives ciphertext straight into the input ring and sends it straight from
// the output ring, so the only copies are OpenSSL's own. The channel never
// touches the socket; TCustomWSocket moves the bytes and raises the events.
//
// Memory is bounded whatever the peer sends: the input ring has a fixed size
// and OpenSSL holds at most one record besides it; the socket reads more only
// when the reader has taken what was decrypted.

#include "net/tls_context.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>

struct ssl_st;
struct bio_st;

namespace vesk2::net {

// Error numbers of the TLS layer, in the events' error argument (outside the
// Windows Sockets range, beside the SOCKS numbers).
enum TTlsError : int {
    tlsHandshakeFailed = 21001,   // no agreement, or the peer's alert, or not TLS at all
    tlsClosedInHandshake = 21002, // the connection ended before the handshake did
    tlsBadRecord = 21003,         // a record failed to decrypt or made no sense
    tlsTruncated = 21004,         // the connection ended inside a record
};

// The text of a TLS error number ("" for other numbers).
std::string TlsErrorDesc(int error);

// What the owner may show of a connection's TLS.
struct TlsPeerInfo {
    bool active = false; // the handshake has completed
    std::string protocol; // "TLSv1.3"
    std::string cipher;   // "TLS_AES_256_GCM_SHA384"
    bool resumed = false; // an earlier session was resumed
    // The peer's certificate ("" without one). Texts are printable ASCII.
    bool hasCertificate = false;
    std::string fingerprint; // SHA-256, "AB:CD:..."
    std::string subject, issuer; // RFC 2253 ("CN=localhost,O=...")
    std::string notBefore, notAfter; // "2026-01-31 12:00:00Z"
    // Clients: the chain and the host name were verified. Otherwise
    // verifyResult says why not ("self-signed certificate", "hostname mismatch", ...).
    bool verified = false;
    std::string verifyResult;
};

class TlsChannel {
public:
    enum class Status {
        Ok,          // done
        WantInput,   // needs ciphertext the input ring does not hold yet
        WantOutput,  // the output ring is full: take its bytes, then call again
        Closed,      // the peer sent close_notify: no more plaintext
        Failed,      // fatal; errorText() says why
    };

    // Sets up a channel; nullptr with `error` set when OpenSSL cannot.
    // Clients: `hostName` is sent as SNI (unless it is an address, brackets
    // allowed: "[::1]") and checked against the certificate; `resume` is
    // offered when not empty.
    static std::unique_ptr<TlsChannel> open(TlsRole role, const TlsContext& context, const std::string& hostName,
                                            const TlsSavedSession& resume, std::string& error);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    TlsRole role() const { return m_role; }
    bool handshaking() const { return !m_established && !m_failed; }
    bool established() const { return m_established && !m_failed; }
    bool failed() const { return m_failed; }

    // Advances the handshake; Ok once it has completed.
    Status handshake();
    // Reads plaintext (at most one record per call); `got` is set on Ok.
    Status read(void* buffer, std::size_t size, std::size_t& got);
    // Encrypts all of `len` bytes, or none on anything but Ok (call again with
    // the same bytes after WantOutput).
    Status write(const void* data, std::size_t len);
    // Produces close_notify in the output ring (once, when established).
    void closeNotify();
    // Servers: no TLS 1.3 session tickets after this connection's handshake.
    void sendNoSessionTickets();

    // Free, contiguous room in the input ring (empty when it is full).
    std::span<unsigned char> inputSpace();
    void inputAdded(std::size_t n);
    // Ciphertext in the input ring that OpenSSL has not taken yet.
    std::size_t inputBuffered() const;
    // Ciphertext ready to go, contiguous (call again after outputTaken for the rest).
    std::span<const unsigned char> output();
    void outputTaken(std::size_t n);

    // Decrypted plaintext not read yet.
    std::size_t plaintextPending() const;
    // OpenSSL holds part of a record: an end of input now is a truncation.
    bool insideRecord() const;
    bool closeNotifyReceived() const;

    TlsPeerInfo info() const;
    // The session for resumption on another connection (clients).
    TlsSavedSession session() const;
    // Why the handshake or a record failed (OpenSSL's reason).
    const std::string& errorText() const { return m_errorText; }
    // Marks the channel failed for a reason outside OpenSSL (the socket's end).
    void fail(const std::string& reason);

    // Plaintext the owner sent before the handshake completed; it goes out
    // right after it, in order.
    std::string heldPlaintext;

private:
    TlsChannel() = default;
    Status result(int ret);

    TlsRole m_role = TlsRole::Client;
    ssl_st* m_ssl = nullptr;
    bio_st* m_network = nullptr; // our end of the pair; OpenSSL has the other
    bool m_established = false;
    bool m_failed = false;
    std::string m_errorText;
    // The record framing of the input so far: header bytes of the next
    // record, or the bytes of the current record still to come.
    unsigned char m_header[5] = {};
    std::size_t m_headerHave = 0;
    std::size_t m_recordLeft = 0;
    // Where OpenSSL's new-session callback puts the newest session (clients).
    TlsSavedSession m_latestSession;
};

} // namespace vesk2::net
