/*
 * Converts a PackRec to and from a fixed byte layout, seven 32-bit integers low byte first and
 * then a flag byte, whatever the host's byte order.
 */
#include "link/PackRec.h"

namespace {

void PutInt32(std::uint8_t* out, std::int32_t value)
{
    // Unsigned, so negatives split cleanly: -2 gives FE FF FF FF.
    const auto u = static_cast<std::uint32_t>(value);
    out[0] = static_cast<std::uint8_t>(u);
    out[1] = static_cast<std::uint8_t>(u >> 8);
    out[2] = static_cast<std::uint8_t>(u >> 16);
    out[3] = static_cast<std::uint8_t>(u >> 24);
}

std::int32_t GetInt32(const std::uint8_t* in)
{
    const std::uint32_t u = std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 |
                            std::uint32_t(in[3]) << 24;
    return static_cast<std::int32_t>(u);
}

} // namespace

PackBytes EncodePackRec(const PackRec& rec)
{
    PackBytes bytes{};
    // This order sets the offsets DecodePackRec reads, so change both together.
    const std::int32_t fields[] = {rec.mode, rec.X, rec.Y, rec.data, rec.r, rec.g, rec.b};
    for (std::size_t i = 0; i < std::size(fields); ++i)
        PutInt32(bytes.data() + 4 * i, fields[i]);
    bytes[28] = rec.Bool ? 1 : 0;
    return bytes;
}

// Reads offsets 0 to 28, so the caller must supply at least 29 bytes.
PackRec DecodePackRec(const std::uint8_t* bytes)
{
    PackRec rec;
    rec.mode = GetInt32(bytes);
    rec.X = GetInt32(bytes + 4);
    rec.Y = GetInt32(bytes + 8);
    rec.data = GetInt32(bytes + 12);
    rec.r = GetInt32(bytes + 16);
    rec.g = GetInt32(bytes + 20);
    rec.b = GetInt32(bytes + 24);
    // Any nonzero byte reads as true, though EncodePackRec writes only 1.
    rec.Bool = bytes[28] != 0;
    return rec;
}
