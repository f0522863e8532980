#pragma once
// The command record: seven signed 32-bit integers and a one-byte Boolean, 29 bytes on the
// wire, little-endian, no padding. Encoded byte by byte so the layout never depends on the
// compiler's struct packing or the host's byte order.
#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::int32_t ModeMove = 1;
inline constexpr std::int32_t ModeButton = 2;
inline constexpr std::int32_t ModeColour = 3;

inline constexpr std::size_t PackRecSize = 29;

struct PackRec {
    std::int32_t mode = 0;
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t data = 0;
    std::int32_t r = 0;
    std::int32_t g = 0;
    std::int32_t b = 0;
    bool Bool = false; // always false on the wire

    bool operator==(const PackRec&) const = default;
};

using PackBytes = std::array<std::uint8_t, PackRecSize>;

PackBytes EncodePackRec(const PackRec& rec);
// Reads a record from exactly PackRecSize bytes.
PackRec DecodePackRec(const std::uint8_t* bytes);
