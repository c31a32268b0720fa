// Bulk transfer through two of our sockets over 127.0.0.1, with TLS and
// without: a sender and a receiver, each on its own loop and thread (as a
// client and a server would be), the sender keeping one chunk in the socket
// at a time as the FTP data path does. Prints MiB/s for each.
//
//   tls_socket_bench CERT KEY [MIB [CHUNK_KIB [1.2|1.3]]]

#include "net/tls_context.h"
#include "net/wsocket.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace vesk2::net;
using Clock = std::chrono::steady_clock;

namespace {

// The outcome of one transfer. seconds runs from the first send to the moment the receiver has
// seen every byte. protocol and cipher are filled only on the TLS run. ok is false if either side
// failed.
struct Result {
    double seconds = 0;
    std::string protocol, cipher;
    bool ok = false;
};

// Moves `total` bytes from a sender to a receiver; with contexts, over TLS.
Result transfer(std::int64_t total, std::size_t chunk, const TlsContext* serverCtx, const TlsContext* clientCtx)
{
    Result result;
    // Stays 0 until the receiver's listener is bound; the sender thread waits for it to change.
    // Both atomics are shared by the two threads.
    std::atomic<int> port{0};
    std::atomic<bool> failed{false};
    // start is written by the sender thread and end by the receiver thread. Both are read only
    // after the two joins.
    Clock::time_point start, end;

    std::thread receiverThread([&] {
        EventLoop loop;
        TWSocket listener(loop);
        TWSocket receiver(loop);
        std::vector<char> buffer(256 * 1024);
        std::int64_t received = 0;
        bool done = false;
        listener.SetAddr("127.0.0.1");
        // Port "0" lets the system choose a free port. GetXPort, read after Listen, gives the port
        // actually bound.
        listener.SetPort("0");
        // Only the first connection is taken, since the listener closes right after it. On the TLS
        // run, the accepted socket starts the server handshake at once.
        listener.OnSessionAvailable = [&](TCustomWSocket& s, int) {
            receiver.Dup(s.Accept());
            listener.Close();
            if (serverCtx)
                receiver.StartTls(TlsRole::Server, *serverCtx);
        };
        receiver.OnDataAvailable = [&](TCustomWSocket& s, int) {
            const int n = s.Receive(buffer.data(), static_cast<int>(buffer.size()));
            if (n > 0)
                received += n;
            // end is stamped once, when the received count first reaches total, and that also
            // stops the loop.
            if (received >= total && !done) {
                end = Clock::now();
                done = true;
            }
        };
        receiver.OnSessionClosed = [&](TCustomWSocket&, int) { done = true; };
        receiver.OnTlsDone = [&](TCustomWSocket& s, int e) {
            if (e != 0) {
                std::fprintf(stderr, "tls_socket_bench: handshake failed: %s\n", s.TlsErrorText().c_str());
                failed = true;
                done = true;
            }
        };
        listener.Listen();
        port = std::stoi(listener.GetXPort());
        while (!done && !failed)
            loop.runOnce(100);
        receiver.Close();
        // A run that ends short of total counts as failed, even if the connection closed normally.
        if (received < total)
            failed = true;
    });

    std::thread senderThread([&] {
        // The sender also stops waiting if the receiver has already failed.
        while (port == 0 && !failed)
            std::this_thread::yield();
        EventLoop loop;
        TWSocket sender(loop);
        std::string block(chunk, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 % 251);
        std::int64_t offered = 0;
        bool finished = false;
        // Offers at most one chunk and counts it before sending; the last chunk may be short. For
        // example, 10 KiB in 4 KiB chunks goes out as 4, 4 and 2 KiB.
        auto sendNext = [&](TCustomWSocket& s) {
            if (offered >= total)
                return;
            const auto n = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk), total - offered));
            offered += n;
            s.Send(block.data(), n);
        };
        // A plain run starts the clock on connect. A TLS run first shakes hands and starts the
        // clock in OnTlsDone, so the handshake is not timed.
        sender.OnSessionConnected = [&](TCustomWSocket& s, int e) {
            if (e != 0) {
                failed = true;
                return;
            }
            if (clientCtx) {
                s.StartTls(TlsRole::Client, *clientCtx, "localhost");
            } else {
                start = Clock::now();
                sendNext(s);
            }
        };
        sender.OnTlsDone = [&](TCustomWSocket& s, int e) {
            if (e != 0) {
                failed = true;
                return;
            }
            const TlsPeerInfo info = s.TlsInfo();
            result.protocol = info.protocol;
            result.cipher = info.cipher;
            start = Clock::now();
            sendNext(s);
        };
        // The next chunk goes out only when the previous one is reported sent, which keeps a
        // single chunk in the socket.
        sender.OnDataSent = [&](TCustomWSocket& s, int) { sendNext(s); };
        // Anything the receiver sends is read and dropped so it does not pile up.
        sender.OnDataAvailable = [](TCustomWSocket& s, int) {
            char discard[4096];
            s.Receive(discard, sizeof discard);
        };
        // The sender's loop ends once the receiver closes its side after taking every byte.
        sender.OnSessionClosed = [&](TCustomWSocket&, int) { finished = true; };
        sender.SetAddr("127.0.0.1");
        sender.SetPort(std::to_string(port.load()));
        sender.Connect();
        while (!finished && !failed)
            loop.runOnce(100);
    });

    receiverThread.join();
    senderThread.join();
    result.ok = !failed;
    result.seconds = std::chrono::duration<double>(end - start).count();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tls_socket_bench CERT KEY [MIB [CHUNK_KIB [1.2|1.3]]]\n");
        return 2;
    }
    const std::int64_t mib = argc > 3 ? std::atoll(argv[3]) : 1024;
    // atoll and atoi give 0 for text that is not a number, and the check below rejects that.
    // Defaults are 1024 MiB in 256 KiB chunks.
    const std::size_t chunk = (argc > 4 ? std::atoi(argv[4]) : 256) * std::size_t{1024};
    const std::string version = argc > 5 ? argv[5] : "1.3";
    if (mib <= 0 || chunk == 0 || (version != "1.2" && version != "1.3")) {
        std::fprintf(stderr, "tls_socket_bench: MIB and CHUNK_KIB are whole numbers from 1, the version 1.2 or 1.3\n");
        return 2;
    }
    TlsOptions options;
    // The minimum and maximum are pinned to the same version, so the handshake can only use the
    // chosen one.
    options.minVersion = options.maxVersion = version == "1.2" ? TlsVersion::Tls12 : TlsVersion::Tls13;
    const TlsContextResult server = TlsContext::forServer(argv[1], argv[2], options);
    // Set only after the server context is built, so only the client trusts the server's own
    // certificate file, for the name "localhost".
    options.caFile = argv[1];
    const TlsContextResult client = TlsContext::forClient(options);
    if (!server || !client) {
        // Reports the server's error if it failed, otherwise the client's.
        std::fprintf(stderr, "tls_socket_bench: %s\n", (server ? client.error : server.error).c_str());
        return 1;
    }
    const std::int64_t total = mib * 1024 * 1024;
    std::printf("%lld MiB in %zu KiB chunks over 127.0.0.1, sender and receiver on their own threads\n",
                static_cast<long long>(mib), chunk / 1024);
    const Result plain = transfer(total, chunk, nullptr, nullptr);
    const Result tls = transfer(total, chunk, server.context.get(), client.context.get());
    if (!plain.ok || !tls.ok) {
        std::fprintf(stderr, "tls_socket_bench: a transfer failed\n");
        return 1;
    }
    // The rate is the requested MiB divided by the timed seconds.
    std::printf("  plain sockets: %8.0f MiB/s\n", static_cast<double>(mib) / plain.seconds);
    std::printf("  TLS sockets:   %8.0f MiB/s  (%s, %s)\n", static_cast<double>(mib) / tls.seconds, tls.protocol.c_str(),
                tls.cipher.c_str());
    return 0;
}
