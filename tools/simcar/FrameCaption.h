#pragma once
// The caption in the top left corner of every world frame, for programs to read, like a test
// card's: the frame's number and the number of the last record the car applied, as rows of
// black and white blocks. It survives the camera's JPEG coding and the view's scaling: it is
// read from any picture that shows the frame's full height from its top left corner (the
// frame itself, or the left half the window shows, at any size).
#include <QImage>
#include <cstdint>
#include <optional>

namespace simcar {

// A block's side is the frame's height over this, 8 pixels in a 480-line frame.
inline constexpr int CaptionBlocksPerHeight = 60;
// The numbers' low 24 bits are shown (over six days of frames at 30 a second).
inline constexpr int CaptionBits = 24;
inline constexpr std::uint32_t CaptionMask = (1u << CaptionBits) - 1;

struct FrameCaption {
    std::uint32_t Frame = 0;
    std::uint32_t Record = 0;
    bool operator==(const FrameCaption&) const = default;
};

// Draws the caption into the frame's top left corner (32-bit pixels).
void DrawCaption(QImage& frame, std::uint64_t frameNumber, std::uint64_t recordNumber);

// Reads the caption; none when the picture carries none, or one that does not check out.
std::optional<FrameCaption> ReadCaption(const QImage& picture);

} // namespace simcar
