/*
 * Chooses the listing style by searching a SYST reply for each marker of a fixed table in order;
 * the last marker found decides, and none found leaves lsGeneric.
 */
#include "client/listing_style.h"

namespace vesk2::client {

namespace {

struct SystMarker {
    std::string_view text;
    TListingStyle style;
};

// In order of precedence: a later marker wins.
constexpr SystMarker kSystMarkers[] = {
    {"NETWARE", lsNetWare},
    {"VESK", lsOwnServer},
    {"Windows", lsWindows},
};

} // namespace

TListingStyle listingStyleFromSyst(std::string_view systReply)
{
    TListingStyle style = lsGeneric;
    for (const SystMarker& marker : kSystMarkers)
        if (systReply.find(marker.text) != std::string_view::npos)
            style = marker.style;
    return style;
}

} // namespace vesk2::client
