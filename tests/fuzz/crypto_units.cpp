// The enciphered-unit decoder fed in pieces of sizes the input chooses: what
// it puts out must not depend on the cut, must match a unit deciphered on its
// own, and must encipher back to the bytes fed in.
#include "crypto/session_key.h"
#include "crypto/unit_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace vesk2::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const SessionKeyBytes key = makeSessionKey("fuzz key text");
    if (size < 2)
        return 0;
    // First byte: the unit size (odd: the download size; even: a small one, cut
    // often). Then a piece length byte before each piece.
    const std::size_t unitSize = data[0] % 2 ? kDownloadUnitSize : 1 + data[0] % 64;
    UnitDecoder decoder(key, unitSize);
    std::string fed;
    std::string out;
    for (std::size_t at = 1; at < size;) {
        const std::size_t len = std::min<std::size_t>(data[at] % 200, size - at - 1);
        ++at;
        const std::string_view piece(reinterpret_cast<const char*>(data + at), len);
        fed.append(piece);
        const std::size_t before = out.size();
        const std::size_t want = decoder.updateSize(len);
        decoder.update(piece, out);
        if (out.size() - before != want || out.size() % unitSize != 0 || decoder.pending() >= unitSize)
            __builtin_trap();
        at += len;
    }
    decoder.finish(out);
    if (decoder.pending() != 0 || out.size() != fed.size())
        __builtin_trap();

    // The same bytes in one piece, and the first unit on its own, agree.
    UnitDecoder inOne(key, unitSize);
    std::string once;
    inOne.update(fed, once);
    inOne.finish(once);
    if (once != out)
        __builtin_trap();
    std::string first = fed.substr(0, unitSize);
    if (!first.empty())
        decipherUnit(key, reinterpret_cast<std::uint8_t*>(first.data()), first.size());
    if (out.compare(0, first.size(), first) != 0)
        __builtin_trap();
    // Enciphering gives back the bytes fed in.
    UnitEncoder encoder(key, unitSize);
    std::string back;
    encoder.update(out, back);
    encoder.finish(back);
    if (back != fed)
        __builtin_trap();
    return 0;
}
