// The client's check of a key-check challenge, on any bytes: it never fails
// other than by its result, a challenge of the wrong size is kcBadSize, and a
// challenge sealed from the input's body with the same key passes.
#include "crypto/key_check.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

using namespace vesk2::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static constexpr std::string_view keyText = "fuzz key text";
    const KeyCheckResult result = verifyKeyChallenge(keyText, std::span<const std::uint8_t>(data, size));
    if (size != kChallengeSize && result != KeyCheckResult::kcBadSize)
        __builtin_trap();
    if (size == kChallengeSize && result == KeyCheckResult::kcBadSize)
        __builtin_trap();
    if (size >= kChallengeBodySize) {
        const auto sealed = sealKeyChallenge(keyText, data);
        if (verifyKeyChallenge(keyText, std::span<const std::uint8_t>(sealed)) != KeyCheckResult::kcSuccess)
            __builtin_trap();
    }
    return 0;
}
