// The text form of LUT identifiers.
#include "params/correction_block.h"

#include <cstdio>

// ---- LUT identifiers -----------------------------------------------------------------------

LutIdentifier parseGuidHex(std::string text)
{
    // Digits land here first and are copied into id only after all sixteen fields read, so a text
    // that stops early leaves id zero-initialised; unsigned int is the type %x writes.
    unsigned int pairs[16];
    LutIdentifier id{};
    const int read = std::sscanf(text.c_str(), "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x",
                                 &pairs[0], &pairs[1], &pairs[2], &pairs[3], &pairs[4], &pairs[5], &pairs[6],
                                 &pairs[7], &pairs[8], &pairs[9], &pairs[10], &pairs[11], &pairs[12], &pairs[13],
                                 &pairs[14], &pairs[15]);
    // An empty text makes sscanf return EOF, and a short one fewer than 16.
    if (read != 16)
        return id;
    for (int k = 0; k < 16; ++k)
        id.bytes[k] = static_cast<std::uint8_t>(pairs[k]);
    return id;
}

std::string guidHexText(const LutIdentifier& id)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (std::uint8_t byte : id.bytes) {
        // High nibble first, so byte 0xA5 gives "a5".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}
