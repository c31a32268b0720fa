#pragma once
// A small FTP server for the client's tests, on the same event loop as the
// client: it listens on 127.0.0.1 (or the address it is given, such as ::1;
// port 0), greets with a banner, answers
// commands from a table or a hook, and runs data connections in both modes
// over a map of in-memory files. Tests change any part of its script.
//
// Like a server of the original protocol it refuses FEAT, EPSV and MLSD
// (502) unless the script switches them on. EPRT (RFC 2428) it takes, for
// the client's active mode over IPv6.

#include "net/tls_context.h"
#include "net/wsocket.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk2::test {

class ScriptedServer {
public:
    explicit ScriptedServer(net::EventLoop& loop, const std::string& address = "127.0.0.1")
        : m_loop(loop), m_address(address), m_listener(loop)
    {
        m_listener.SetAddr(address);
        m_listener.SetPort("0");
        m_listener.OnSessionAvailable = [this](net::TCustomWSocket& s, int) { acceptControl(s.Accept()); };
        m_listener.Listen();
    }

    std::string port() const { return m_listener.GetXPort(); }

    // ---- the script ---------------------------------------------------------
    std::string banner = "220 Scripted server ready\r\n"; // raw bytes sent on connect
    // Static answers by command verb (raw bytes, CR LF included); they win
    // over the built-in behaviour.
    std::map<std::string, std::string> replies;
    // Runs first for every command; returns true when it has answered.
    std::function<bool(const std::string& verb, const std::string& arg)> hook;
    // The address numbers a 227 answer names (the client must ignore them).
    std::string passiveShownAddr = "127,0,0,1";
    // RETR: send 226 before closing the data connection (otherwise after).
    bool finalBeforeDataClose = false;
    // RETR/LIST: leave the data connection open after sending (the test
    // closes it with closeData()).
    bool holdDataOpen = false;
    // RETR/LIST: the answer when the client closes the data connection before
    // everything was sent (a server that had already handed the whole file
    // to its socket may call the transfer complete).
    std::string abortedRetrieveReply = "426 Connection closed; transfer aborted.\r\n";
    // Applied to what RETR, LIST and NLST send (an enciphered session).
    std::function<std::string(const std::string&)> transformOutgoing;
    // Files served by RETR and written by STOR and APPE.
    std::map<std::string, std::string> files;
    // What LIST and NLST send when not empty (otherwise the names of files).
    std::string listing;
    // The feature lines of a 211 answer to FEAT (each with its leading blank
    // and CR LF); FEAT is refused while empty.
    std::string features;
    // EPSV answered with 229 (|||port|); otherwise refused.
    bool answerEpsv = false;
    // What MLSD sends; MLSD is refused while empty.
    std::string machineListing;
    // FTP over TLS: with a context, AUTH TLS is answered with 234 and the
    // handshake (as the server), PBSZ and PROT with 200; after PROT P every
    // data connection runs TLS before the transfer starts. AUTH, PBSZ and
    // PROT are refused while it is null.
    std::shared_ptr<net::TlsContext> tls;

    // ---- what happened ------------------------------------------------------
    std::vector<std::string> commands; // every command line received
    std::string received;              // bytes of the last upload
    int dataConnections = 0;
    bool dataClosedByPeer = false;
    bool controlClosed = false;
    bool controlTls = false;       // the control connection's handshake completed
    int dataTlsConnections = 0;    // data connections whose handshake completed
    int dataTlsResumed = 0;        // ... that resumed the control connection's session

    bool hasCommand(const std::string& verb) const
    {
        for (const auto& c : commands)
            if (c == verb || c.rfind(verb + " ", 0) == 0)
                return true;
        return false;
    }

    // ---- actions ------------------------------------------------------------
    void send(const std::string& bytes)
    {
        if (m_control && m_control->State() == net::wsConnected)
            m_control->SendStr(bytes);
    }
    void closeControl()
    {
        if (m_control && m_control->State() != net::wsClosed)
            m_control->Close();
    }
    bool dataConnected() const { return m_data && m_data->State() == net::wsConnected; }
    void sendData(const std::string& bytes)
    {
        if (dataConnected())
            m_data->SendStr(bytes);
    }
    void closeData()
    {
        m_closingData = true;
        if (m_data && m_data->State() != net::wsClosed)
            m_data->Close();
        m_closingData = false;
    }
    net::TWSocket* data() { return m_data.get(); }
    // Connects to the address a PORT argument names at once, as a server does
    // that connects as soon as it has the PORT command, before answering it
    // (the test answers when it wants to). The next transfer uses this
    // connection.
    void connectActive(const std::string& portArg)
    {
        if (!parsePort(portArg))
            return;
        openActiveData();
        m_earlyData = true;
    }

private:
    enum class Pending { none, retrieve, list, store, append };

    void acceptControl(int handle)
    {
        m_control = std::make_unique<net::TWSocket>(m_loop);
        m_control->OnDataAvailable = [this](net::TCustomWSocket& s, int) {
            char buf[8192];
            const int n = s.Receive(buf, sizeof buf);
            if (n <= 0)
                return;
            m_pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t lf; (lf = m_pending.find("\r\n")) != std::string::npos;) {
                const std::string line = m_pending.substr(0, lf);
                m_pending.erase(0, lf + 2);
                command(line);
            }
        };
        m_control->OnSessionClosed = [this](net::TCustomWSocket&, int) { controlClosed = true; };
        m_control->Dup(handle);
        if (!banner.empty())
            m_control->SendStr(banner);
    }

    void command(const std::string& line)
    {
        commands.push_back(line);
        const std::size_t blank = line.find(' ');
        const std::string verb = line.substr(0, blank);
        const std::string arg = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (hook && hook(verb, arg))
            return;
        if (auto it = replies.find(verb); it != replies.end()) {
            send(it->second);
            return;
        }
        if (tls && verb == "AUTH") {
            send("234 AUTH TLS OK\r\n");
            m_control->OnTlsDone = [this](net::TCustomWSocket&, int e) { controlTls = e == 0; };
            m_control->StartTls(net::TlsRole::Server, *tls);
            return;
        }
        if (tls && verb == "PBSZ")
            return send("200 PBSZ=0\r\n");
        if (tls && verb == "PROT") {
            m_protectData = arg == "P";
            return send("200 Protection level set\r\n");
        }
        if (verb == "USER")
            return send("331 Password required\r\n");
        if (verb == "PASS")
            return send("230 Logged in\r\n");
        if (verb == "SYST")
            return send("215 UNIX Type: L8\r\n");
        if (verb == "TYPE")
            return send("200 Type set\r\n");
        if (verb == "QUIT") {
            send("221 Goodbye\r\n");
            return;
        }
        if (verb == "REST") {
            m_offset = std::stoll(arg);
            return send("350 Restarting at " + arg + "\r\n");
        }
        if (verb == "PASV")
            return openPassive(false);
        if (verb == "EPSV" && answerEpsv)
            return openPassive(true);
        if (verb == "FEAT" && !features.empty())
            return send("211-Features:\r\n" + features + "211 End\r\n");
        if (verb == "MLSD" && !machineListing.empty()) {
            m_outgoing = machineListing;
            return startData(Pending::list, arg);
        }
        if (verb == "PORT")
            return rememberPort(arg);
        if (verb == "EPRT") {
            if (!parseExtendedPort(arg))
                return send("501 Bad EPRT\r\n");
            return send("200 EPRT command successful\r\n");
        }
        if (verb == "RETR") {
            auto it = files.find(arg);
            if (it == files.end())
                return send("550 No such file\r\n");
            m_outgoing = m_offset < static_cast<long long>(it->second.size()) ? it->second.substr(m_offset) : "";
            return startData(Pending::retrieve, arg);
        }
        if (verb == "LIST" || verb == "NLST") {
            m_outgoing = listing;
            if (listing.empty())
                for (const auto& f : files)
                    m_outgoing += f.first + "\r\n";
            return startData(Pending::list, arg);
        }
        if (verb == "STOR" || verb == "APPE")
            return startData(verb == "STOR" ? Pending::store : Pending::append, arg);
        send("502 Command not implemented\r\n");
    }

    void openPassive(bool extended)
    {
        // A data connection the client left open (it closed its end, and the
        // close may not have been seen yet) is not the next transfer's.
        closeData();
        m_active = false;
        m_dataListener = std::make_unique<net::TWSocket>(m_loop);
        m_dataListener->SetAddr(m_address);
        m_dataListener->SetPort("0");
        m_dataListener->OnSessionAvailable = [this](net::TCustomWSocket& s, int) {
            const int handle = s.Accept();
            adoptData(handle);
        };
        m_dataListener->Listen();
        const int p = std::stoi(m_dataListener->GetXPort());
        if (extended)
            return send("229 Entering Extended Passive Mode (|||" + std::to_string(p) + "|)\r\n");
        send("227 Entering Passive Mode (" + passiveShownAddr + "," + std::to_string(p / 256) + "," +
             std::to_string(p % 256) + ")\r\n");
    }

    void rememberPort(const std::string& arg)
    {
        if (!parsePort(arg))
            return send("501 Bad PORT\r\n");
        send("200 PORT command successful\r\n");
    }

    bool parsePort(const std::string& arg)
    {
        int n[6] = {};
        if (std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6)
            return false;
        m_active = true;
        m_earlyData = false;
        m_activeAddr = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
                       std::to_string(n[3]);
        m_activePort = n[4] * 256 + n[5];
        return true;
    }

    // "|1|a.b.c.d|port|" or "|2|ipv6|port|" (any delimiter).
    bool parseExtendedPort(const std::string& arg)
    {
        if (arg.size() < 7)
            return false;
        const char d = arg[0];
        const std::size_t p1 = arg.find(d, 1), p2 = arg.find(d, p1 + 1), p3 = arg.find(d, p2 + 1);
        if (p1 == std::string::npos || p2 == std::string::npos || p3 == std::string::npos)
            return false;
        const std::string proto = arg.substr(1, p1 - 1);
        if (proto != "1" && proto != "2")
            return false;
        m_active = true;
        m_earlyData = false;
        m_activeAddr = arg.substr(p1 + 1, p2 - p1 - 1);
        m_activePort = std::atoi(arg.substr(p2 + 1, p3 - p2 - 1).c_str());
        return true;
    }

    // The active data connection to the PORT address; dataUp() once it is up.
    void openActiveData()
    {
        m_data = std::make_unique<net::TWSocket>(m_loop);
        wireData();
        m_data->OnSessionConnected = [this](net::TCustomWSocket&, int error) {
            if (error == 0) {
                ++dataConnections;
                dataConnectionUp();
            }
        };
        m_data->SetAddr(m_activeAddr);
        m_data->SetPort(std::to_string(m_activePort));
        m_data->Connect();
    }

    void adoptData(int handle)
    {
        m_data = std::make_unique<net::TWSocket>(m_loop);
        wireData();
        m_data->Dup(handle);
        ++dataConnections;
        if (m_dataListener)
            m_dataListener->CloseDelayed();
        dataConnectionUp();
    }

    // A data connection is up: after PROT P its TLS comes first.
    void dataConnectionUp()
    {
        if (!m_protectData || !tls)
            return dataUp();
        m_data->OnTlsDone = [this](net::TCustomWSocket& s, int e) {
            if (e != 0)
                return;
            ++dataTlsConnections;
            if (s.TlsInfo().resumed)
                ++dataTlsResumed;
            dataUp();
        };
        m_data->StartTls(net::TlsRole::Server, *tls);
    }

    void wireData()
    {
        m_data->OnDataAvailable = [this](net::TCustomWSocket& s, int) {
            char buf[65536];
            const int n = s.Receive(buf, sizeof buf);
            if (n > 0)
                received.append(buf, static_cast<std::size_t>(n));
        };
        m_data->OnDataSent = [this](net::TCustomWSocket&, int) {
            if (m_sending && !holdDataOpen) {
                m_sending = false;
                finishOutgoing();
            }
        };
        m_data->OnSessionClosed = [this](net::TCustomWSocket&, int) {
            if (!m_closingData) {
                dataClosedByPeer = true;
                if (m_pendingKind == Pending::retrieve || m_pendingKind == Pending::list) {
                    m_pendingKind = Pending::none;
                    m_sending = false;
                    m_started = false;
                    send(abortedRetrieveReply);
                }
            }
            if (m_pendingKind == Pending::store || m_pendingKind == Pending::append) {
                if (m_pendingKind == Pending::store)
                    files[m_pendingName] = files[m_pendingName].substr(0, m_storeOffset) + received;
                else
                    files[m_pendingName] += received;
                m_pendingKind = Pending::none;
                m_started = false;
                send("226 Transfer complete\r\n");
            }
        };
    }

    void startData(Pending kind, const std::string& name)
    {
        m_pendingKind = kind;
        m_pendingName = name;
        m_storeOffset = static_cast<std::size_t>(m_offset);
        m_offset = 0;
        if (kind == Pending::store || kind == Pending::append)
            received.clear();
        if (m_active) {
            if (m_earlyData) {
                // Connected (or connecting) since the PORT command.
                m_earlyData = false;
                if (dataConnected())
                    dataUp();
                return;
            }
            openActiveData();
            return;
        }
        if (dataConnected())
            dataUp();
    }

    // A data connection and a command that needs it are both there.
    void dataUp()
    {
        if (m_pendingKind == Pending::none || m_started)
            return;
        if (m_protectData && tls && !m_data->TlsInfo().active)
            return; // the handshake is still running

        m_started = true;
        send("150 Opening data connection\r\n");
        if (m_pendingKind == Pending::retrieve || m_pendingKind == Pending::list) {
            if (transformOutgoing)
                m_outgoing = transformOutgoing(m_outgoing);
            if (m_outgoing.empty()) {
                if (!holdDataOpen)
                    finishOutgoing();
                return;
            }
            m_sending = true;
            m_data->SendStr(m_outgoing);
        }
    }

    void finishOutgoing()
    {
        m_pendingKind = Pending::none;
        m_started = false;
        if (finalBeforeDataClose) {
            send("226 Transfer complete\r\n");
            closeData();
            return;
        }
        closeData();
        send("226 Transfer complete\r\n");
    }

    net::EventLoop& m_loop;
    std::string m_address; // where the control and passive data listeners listen
    net::TWSocket m_listener;
    std::unique_ptr<net::TWSocket> m_control;
    std::unique_ptr<net::TWSocket> m_dataListener;
    std::unique_ptr<net::TWSocket> m_data;
    std::string m_pending;
    bool m_active = false;
    bool m_earlyData = false; // the active connection was opened at PORT
    std::string m_activeAddr;
    int m_activePort = 0;
    long long m_offset = 0;
    std::size_t m_storeOffset = 0;
    Pending m_pendingKind = Pending::none;
    std::string m_pendingName;
    std::string m_outgoing;
    bool m_sending = false;
    bool m_started = false;
    bool m_closingData = false;
    bool m_protectData = false;
};

} // namespace vesk2::test
