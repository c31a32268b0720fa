#pragma once
// What a session may do in one directory, as the server's owner decides it.
// The server asks through OnDirectoryRights (ftp_server.h) when a machine
// listing (MLSD, MLST) shows its "perm" facts. It is only a question: every
// command still raises its own validate event, so nothing reported here
// permits anything by itself.

namespace vesk2::ftpserver {

// One bit per kind of operation, each on entries of the directory asked about.
enum TFtpDirOperation : unsigned {
    fdoRetrieve = 1u << 0,      // RETR of a file in it
    fdoStore = 1u << 1,         // STOR and APPE of a file in it
    fdoDelete = 1u << 2,        // DELE of a file in it, RMD of a directory in it
    fdoRename = 1u << 3,        // RNFR and RNTO of an entry in it
    fdoList = 1u << 4,          // LIST of it, CWD into it
    fdoMakeDirectory = 1u << 5, // MKD of a new directory in it
};
inline constexpr unsigned kAllDirOperations =
    fdoRetrieve | fdoStore | fdoDelete | fdoRename | fdoList | fdoMakeDirectory;

} // namespace vesk2::ftpserver
