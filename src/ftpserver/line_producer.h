#pragma once
// What makes a listing's text a piece at a time: LIST and NLST lines
// (ListingProducer) or machine-listing lines (MachineListingProducer). A
// ListingStream reads any of them as the data connection takes its bytes.

#include <cstddef>
#include <string>

namespace vesk2::ftpserver {

class LineProducer {
public:
    virtual ~LineProducer() = default;

    // Appends whole lines to `out` until at least `atLeast` bytes were added
    // or the listing ended; false once nothing more will come.
    virtual bool produce(std::string& out, std::size_t atLeast) = 0;
    // Starts again from the first line.
    virtual void rewind() = 0;
    // Why the listing ended early; empty when it did not.
    virtual const std::string& error() const = 0;
};

} // namespace vesk2::ftpserver
