#pragma once
// A self-signed certificate for the TLS tests of the client, made with the
// openssl tool: CN=localhost, valid for localhost and 127.0.0.1, with its
// private key in a file of its own and both in one PEM file (for servers
// that take them together).

#include "support/child_process.h"

#include <cctype>
#include <string>

namespace vesk2::test {

struct TestCertificate {
    std::string certFile, keyFile, combinedFile;
    std::string fingerprint; // SHA-256 as openssl prints it, "AB:CD:..."
    std::string error;       // why it could not be made; empty when it was
    explicit operator bool() const { return error.empty(); }
};

// Makes the certificate in `dir` (which ends in "/").
inline TestCertificate makeTestCertificate(const std::string& dir)
{
    TestCertificate c;
    c.certFile = dir + "cert.pem";
    c.keyFile = dir + "key.pem";
    c.combinedFile = dir + "combined.pem";
    const CommandResult made = runCommand(
        "cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem"
        " -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost -days 2 2>&1"
        " && cat cert.pem key.pem > combined.pem && chmod 600 key.pem combined.pem",
        120);
    if (made.exitCode != 0) {
        c.error = "openssl could not make the certificate: " + made.output;
        return c;
    }
    const CommandResult fp = runCommand("openssl x509 -in '" + c.certFile + "' -noout -fingerprint -sha256");
    const auto at = fp.output.find('=');
    if (at != std::string::npos)
        c.fingerprint = fp.output.substr(at + 1);
    while (!c.fingerprint.empty() && std::isspace(static_cast<unsigned char>(c.fingerprint.back())))
        c.fingerprint.pop_back();
    if (c.fingerprint.empty())
        c.error = "openssl printed no fingerprint: " + fp.output;
    return c;
}

} // namespace vesk2::test
