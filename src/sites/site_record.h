#pragma once
// SiteRecord: one remote site as "sites.ini" keeps it (one section per site,
// the section name is the site name) and as the site manager's editor shows it.
//
// The member defaults are the values a site has when its keys are missing,
// except DefaultLocalDir: a site without that key gets the user's home
// directory (SiteStore fills it in), the Linux counterpart of "c:\temp".

#include <cstddef>
#include <string>

namespace vesk2::sites {

// The longest key text a site may hold, in bytes: a Blowfish key of 448 bits.
inline constexpr std::size_t kMaxSiteKeyLength = 56;

// How a site's control and data connections are secured ("Security" in
// "sites.ini"; a value the program does not know reads as plain FTP).
enum class SiteSecurity { Plain = 0, TlsExplicit = 1, TlsIfAvailable = 2 };

struct SiteRecord {
    std::string Name;                 // the section name
    std::string Address;              // "&Host Address"
    std::string Port = "21";          // "Por&t"
    std::string UserName = "anonymous"; // "Site &Username"; written as Username, read as UserName
    std::string Password;             // "Site Pass&word"
    std::string EncryptionKey;        // "&Encryption Key", at most kMaxSiteKeyLength bytes
    bool EncryptionMandatory = false; // "Encryption &mandatory"
    bool Passive = false;             // "Passive Mode"
    std::string DefaultLocalDir;      // "Local Directory"; missing when read: the user's home directory
    std::string DefaultRemoteDir = "/"; // "Remote Directory"
    std::string SocksServer;          // "Socks Server"
    std::string SocksPort;            // "Port"
    std::string SocksUsername;        // "Socks Username"
    std::string SocksPassword;        // "Socks Password"
    bool NoRSA = true;                // "No RSA Command Encryption"
    bool NoSocks = true;              // "No Socks (overrides default)"
    int LoginType = 1;                // written by the conversion, copied by Clone and Rename; read by nothing
    int Security = 0;                 // a SiteSecurity; written only when not plain FTP
    std::string TrustedCertificate;   // SHA-256 fingerprint of the certificate accepted for good; written only when set

    SiteSecurity security() const
    {
        return Security == 1 ? SiteSecurity::TlsExplicit
                             : Security == 2 ? SiteSecurity::TlsIfAvailable : SiteSecurity::Plain;
    }

    bool operator==(const SiteRecord&) const = default;
};

} // namespace vesk2::sites
