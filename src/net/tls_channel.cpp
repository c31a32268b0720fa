/*
 * Runs an OpenSSL TLS session over a pair of in-memory rings rather than a socket. The caller
 * writes received ciphertext into inputSpace and confirms it with inputAdded, and sends whatever
 * output offers, confirming that with outputTaken. handshake, read and write drive OpenSSL and
 * return a Status: WantInput or WantOutput asks the caller to move bytes through the rings and
 * call again. A failure is recorded by fail and makes every later call return Failed. inputAdded
 * follows the record framing so that insideRecord can tell a truncated stream from a clean end,
 * and info and session report on the peer and on a session that can be resumed.
 */
#include "net/tls_channel.h"

#include "net/socket_address.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace vesk2::net {

namespace {

// A TLS record is at most 16 KiB of plaintext plus its header, padding and
// tag (TLS 1.2 allows 2 KiB of expansion). Each ring takes two whole records:
// a large Send reaches the system some 32 KiB at a time, and a receive takes
// as much. Larger rings measured no faster (bench/tls_socket.sh), and every
// TLS connection holds both.
constexpr std::size_t kMaxRecord = 16384 + 2048 + 5;
constexpr std::size_t kOutputRingSize = 2 * kMaxRecord;
constexpr std::size_t kInputRingSize = 2 * kMaxRecord;
// The record header is type, version and a two-byte length; bytes 3 and 4 give the body length
// that inputAdded follows.
constexpr std::size_t kRecordHeaderSize = 5;

// OpenSSL's reason for the earliest error of this call, or `fallback`.
std::string firstReason(const char* fallback)
{
    // Takes the earliest queued error and clears the rest, so the next call does not pick up stale
    // reasons.
    const unsigned long first = ERR_get_error();
    ERR_clear_error();
    if (first == 0)
        return fallback;
    const char* reason = ERR_reason_error_string(first);
    return reason ? reason : fallback;
}

// Copies the memory BIO's contents; an empty BIO gives an empty string.
std::string bioText(BIO* bio)
{
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return len > 0 ? std::string(data, static_cast<std::size_t>(len)) : std::string();
}

// Returns an empty string when the memory BIO cannot be allocated.
std::string nameText(const X509_NAME* name)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    // RFC 2253 escapes control and non-ASCII bytes: the text is printable.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    std::string text = bioText(bio);
    BIO_free(bio);
    return text;
}

std::string timeText(const ASN1_TIME* t)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    ASN1_TIME_print_ex(bio, t, ASN1_DTFLGS_ISO8601);
    std::string text = bioText(bio);
    BIO_free(bio);
    return text;
}

// A SHA-256 digest is 32 bytes, so the text is 95 characters of uppercase hex pairs joined by
// colons; the bytes 0x0A, 0xFF give "0A:FF". It is empty when the digest fails.
std::string sha256Fingerprint(const X509* cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(cert, EVP_sha256(), md, &len) != 1)
        return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(len * 3);
    for (unsigned int i = 0; i < len; ++i) {
        if (i > 0)
            text += ':';
        text += kHex[md[i] >> 4];
        text += kHex[md[i] & 15];
    }
    return text;
}

} // namespace

// Unknown numbers give an empty string.
std::string TlsErrorDesc(int error)
{
    switch (error) {
    case tlsHandshakeFailed:
        return "TLS handshake failed";
    case tlsClosedInHandshake:
        return "Connection closed during the TLS handshake";
    case tlsBadRecord:
        return "Bad TLS record received";
    case tlsTruncated:
        return "TLS connection truncated";
    default:
        return {};
    }
}

// Returns nullptr with error set when setup fails, and the destructor frees whatever was already
// created.
std::unique_ptr<TlsChannel> TlsChannel::open(TlsRole role, const TlsContext& context, const std::string& hostName,
                                             const TlsSavedSession& resume, std::string& error)
{
    ERR_clear_error();
    std::unique_ptr<TlsChannel> channel(new TlsChannel());
    channel->m_role = role;
    channel->m_ssl = SSL_new(context.handle());
    BIO* internal = nullptr;
    // OpenSSL's output goes into a ring of kOutputRingSize, and bytes the caller writes to
    // m_network go into a ring of kInputRingSize.
    if (!channel->m_ssl || BIO_new_bio_pair(&internal, kOutputRingSize, &channel->m_network, kInputRingSize) != 1) {
        error = "Cannot start TLS: " + firstReason("out of memory");
        return nullptr;
    }
    // OpenSSL reads and writes through the same internal end of the pair.
    SSL_set_bio(channel->m_ssl, internal, internal);
    // Lets a write that is retried after WantOutput pass the same data at a different address.
    SSL_set_mode(channel->m_ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The SSL carries the address of m_latestSession, and session() prefers that value when it is
    // not empty.
    SSL_set_app_data(channel->m_ssl, &channel->m_latestSession);
    // A server does no host check and sends no SNI.
    if (role == TlsRole::Server) {
        SSL_set_accept_state(channel->m_ssl);
        return channel;
    }
    SSL_set_connect_state(channel->m_ssl);
    // Verification runs and is recorded, but never ends the handshake: the
    // owner asks the person about a certificate it cannot trust.
    SSL_set_verify(channel->m_ssl, SSL_VERIFY_NONE, nullptr);
    bool ok = true;
    if (!hostName.empty()) {
        // An address (as typed: "[::1]" too) is checked against the
        // certificate's IP entries and sent without SNI.
        if (const std::optional<SocketAddress> address = parseAddress(hostName)) {
            ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(channel->m_ssl), address->text().c_str()) == 1;
        } else {
            ok = SSL_set_tlsext_host_name(channel->m_ssl, hostName.c_str()) == 1 &&
                 SSL_set1_host(channel->m_ssl, hostName.c_str()) == 1;
        }
    }
    if (!ok) {
        error = "Cannot start TLS for host " + hostName + ": " + firstReason("invalid host name");
        return nullptr;
    }
    // An empty saved session starts a full handshake.
    if (!resume.empty())
        SSL_set_session(channel->m_ssl, resume.handle());
    return channel;
}

TlsChannel::~TlsChannel()
{
    SSL_free(m_ssl); // frees OpenSSL's half of the pair
    // Frees the caller's end of the pair, which SSL_free does not own.
    BIO_free(m_network);
}

// Any error other than wanting more input, more output room or a clean close is recorded by fail,
// so the channel stays failed.
TlsChannel::Status TlsChannel::result(int ret)
{
    switch (SSL_get_error(m_ssl, ret)) {
    case SSL_ERROR_WANT_READ:
        return Status::WantInput;
    case SSL_ERROR_WANT_WRITE:
        return Status::WantOutput;
    case SSL_ERROR_ZERO_RETURN:
        return Status::Closed;
    default:
        fail(firstReason("protocol error"));
        return Status::Failed;
    }
}

// Once the handshake has succeeded or failed, later calls return that result without calling
// OpenSSL again.
TlsChannel::Status TlsChannel::handshake()
{
    if (m_failed)
        return Status::Failed;
    if (m_established)
        return Status::Ok;
    ERR_clear_error();
    const int ret = SSL_do_handshake(m_ssl);
    if (ret == 1) {
        m_established = true;
        return Status::Ok;
    }
    return result(ret);
}

// got stays 0 unless the read succeeds.
TlsChannel::Status TlsChannel::read(void* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    if (m_failed)
        return Status::Failed;
    ERR_clear_error();
    if (SSL_read_ex(m_ssl, buffer, size, &got) == 1)
        return Status::Ok;
    return result(0);
}

// Success means all len bytes were accepted; on WantOutput the caller drains output and calls
// again with the same data.
TlsChannel::Status TlsChannel::write(const void* data, std::size_t len)
{
    if (m_failed)
        return Status::Failed;
    ERR_clear_error();
    std::size_t written = 0;
    if (SSL_write_ex(m_ssl, data, len, &written) == 1)
        return Status::Ok;
    return result(0);
}

void TlsChannel::sendNoSessionTickets() { SSL_set_num_tickets(m_ssl, 0); }

// Sends at most one close_notify, and only after the handshake. The alert waits in the output
// ring, and its errors are cleared so a later firstReason does not report them.
void TlsChannel::closeNotify()
{
    if (!established() || (SSL_get_shutdown(m_ssl) & SSL_SENT_SHUTDOWN))
        return;
    ERR_clear_error();
    SSL_shutdown(m_ssl);
    ERR_clear_error();
}

void TlsChannel::fail(const std::string& reason)
{
    m_failed = true;
    m_errorText = reason;
}

// Free space in the input ring that is contiguous in memory; it may be less than all the free
// space when the ring wraps, and it is empty when the ring is full.
std::span<unsigned char> TlsChannel::inputSpace()
{
    char* room = nullptr;
    const int n = BIO_nwrite0(m_network, &room);
    if (n <= 0)
        return {};
    return {reinterpret_cast<unsigned char*>(room), static_cast<std::size_t>(n)};
}

// Reads the n bytes where inputSpace put them before committing them. A header such as 17 03 03 00
// 20 sets m_recordLeft to 32, and the next 32 bytes are skipped; a header split across calls is
// finished through m_headerHave.
void TlsChannel::inputAdded(std::size_t n)
{
    char* room = nullptr;
    // Follow the record framing (a few bytes of each header) so that an end
    // of input can be told apart: between records or inside one.
    if (BIO_nwrite0(m_network, &room) > 0) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(room);
        std::size_t at = 0;
        while (at < n) {
            if (m_recordLeft > 0) {
                const std::size_t skip = std::min(m_recordLeft, n - at);
                m_recordLeft -= skip;
                at += skip;
                continue;
            }
            m_header[m_headerHave++] = bytes[at++];
            if (m_headerHave == kRecordHeaderSize) {
                m_recordLeft = static_cast<std::size_t>(m_header[3]) << 8 | m_header[4];
                m_headerHave = 0;
            }
        }
    }
    BIO_nwrite(m_network, &room, static_cast<int>(n));
}

// Ciphertext still waiting in OpenSSL's read end of the pair.
std::size_t TlsChannel::inputBuffered() const { return BIO_ctrl_pending(SSL_get_rbio(m_ssl)); }

// Ciphertext ready to send that is contiguous in memory; outputTaken consumes it once the caller
// has sent n bytes.
std::span<const unsigned char> TlsChannel::output()
{
    char* bytes = nullptr;
    const int n = BIO_nread0(m_network, &bytes);
    if (n <= 0)
        return {};
    return {reinterpret_cast<const unsigned char*>(bytes), static_cast<std::size_t>(n)};
}

void TlsChannel::outputTaken(std::size_t n)
{
    char* bytes = nullptr;
    BIO_nread(m_network, &bytes, static_cast<int>(n));
}

// A negative SSL_pending is read as 0.
std::size_t TlsChannel::plaintextPending() const { return static_cast<std::size_t>(std::max(SSL_pending(m_ssl), 0)); }

// True when the input stops partway through a header or a record body.
bool TlsChannel::insideRecord() const { return m_headerHave > 0 || m_recordLeft > 0; }

bool TlsChannel::closeNotifyReceived() const { return (SSL_get_shutdown(m_ssl) & SSL_RECEIVED_SHUTDOWN) != 0; }

// Without a value in m_latestSession, the current session is returned only if it can be resumed;
// otherwise null is handed to adopt.
TlsSavedSession TlsChannel::session() const
{
    if (!m_latestSession.empty())
        return m_latestSession;
    SSL_SESSION* current = SSL_get1_session(m_ssl);
    if (current && !SSL_SESSION_is_resumable(current)) {
        SSL_SESSION_free(current);
        current = nullptr;
    }
    return TlsSavedSession::adopt(current);
}

// Before the handshake completes, only active is filled in. A server reports its peer's
// certificate as not verified; a client reports the result OpenSSL recorded, since SSL_VERIFY_NONE
// let the handshake continue whatever that result was.
TlsPeerInfo TlsChannel::info() const
{
    TlsPeerInfo info;
    info.active = established();
    if (!m_established)
        return info;
    info.protocol = SSL_get_version(m_ssl);
    if (const SSL_CIPHER* cipher = SSL_get_current_cipher(m_ssl))
        info.cipher = SSL_CIPHER_get_name(cipher);
    info.resumed = SSL_session_reused(m_ssl) == 1;
    const X509* cert = SSL_get0_peer_certificate(m_ssl);
    if (!cert) {
        info.verifyResult = "no certificate";
        return info;
    }
    info.hasCertificate = true;
    info.fingerprint = sha256Fingerprint(cert);
    info.subject = nameText(X509_get_subject_name(cert));
    info.issuer = nameText(X509_get_issuer_name(cert));
    info.notBefore = timeText(X509_get0_notBefore(cert));
    info.notAfter = timeText(X509_get0_notAfter(cert));
    if (m_role == TlsRole::Server) {
        info.verifyResult = "not verified";
        return info;
    }
    const long verify = SSL_get_verify_result(m_ssl);
    info.verified = verify == X509_V_OK;
    info.verifyResult = info.verified ? "ok" : X509_verify_cert_error_string(verify);
    return info;
}

} // namespace vesk2::net
