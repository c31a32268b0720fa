#pragma once
// How remote listings are parsed, as the server's SYST answer tells, or as
// MLSD entries when the listing came by MLSD.

#include <string_view>

namespace vesk2::client {

enum TListingStyle {
    lsGeneric = 0,
    lsOwnServer = 1,
    lsNetWare = 2,
    lsWindows = 3,
    lsWindowsUnix = 4, // a Windows server that lists in UNIX columns (found while parsing)
    lsMachine = 5,     // MLSD entries (RFC 3659): chosen by the listing command, never by SYST
};

// The style a SYST answer names: generic, then each marker found overrides
// the one before in the order "NETWARE", "VESK", "Windows" (so an answer with
// both "NETWARE" and "Windows" is lsWindows).
TListingStyle listingStyleFromSyst(std::string_view systReply);

} // namespace vesk2::client
