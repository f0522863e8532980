#include "tools/simcar/FrameCaption.h"

#include <algorithm>
#include <cmath>

namespace simcar {
namespace {

// Three rows of blocks on a white panel one block wider all round: the frame number, the
// record number, and a check of both. Each row starts with a black and a white block, which
// tell the reader what black and white look like there, then the bits, highest first.
constexpr int Rows = 3;
constexpr int MarkerBlocks = 2;
constexpr int RowBlocks = MarkerBlocks + CaptionBits;
constexpr int PanelBlocksWide = RowBlocks + 2;
constexpr int PanelBlocksHigh = Rows + 2;
// Black and white must differ by this much in a row for its bits to be read.
constexpr int MinContrast = 64;

constexpr QRgb Black = 0xff000000;
constexpr QRgb White = 0xffffffff;

std::uint32_t Check(std::uint32_t frame, std::uint32_t record)
{
    return ~(frame ^ record) & CaptionMask;
}

double BlockSide(int height)
{
    return double(height) / CaptionBlocksPerHeight;
}

int Edge(double blocks, double side)
{
    return int(std::lround(blocks * side));
}

void FillBlocks(QImage& frame, double side, double left, double top, double wide, double high, QRgb colour)
{
    const int x0 = std::clamp(Edge(left, side), 0, frame.width());
    const int x1 = std::clamp(Edge(left + wide, side), 0, frame.width());
    const int y0 = std::clamp(Edge(top, side), 0, frame.height());
    const int y1 = std::clamp(Edge(top + high, side), 0, frame.height());
    for (int y = y0; y < y1; ++y) {
        auto* line = reinterpret_cast<QRgb*>(frame.scanLine(y));
        std::fill(line + x0, line + x1, colour);
    }
}

// The mean grey of the middle of a block; -1 when it lies outside the picture.
int BlockGrey(const QImage& picture, double side, int column, int row)
{
    const double cx = (1 + column + 0.5) * side;
    const double cy = (1 + row + 0.5) * side;
    const int reach = int(side / 4);
    const int x0 = int(cx) - reach;
    const int y0 = int(cy) - reach;
    const int x1 = int(cx) + reach;
    const int y1 = int(cy) + reach;
    if (x0 < 0 || y0 < 0 || x1 >= picture.width() || y1 >= picture.height())
        return -1;
    int sum = 0;
    int count = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            sum += qGray(picture.pixel(x, y));
            ++count;
        }
    return sum / count;
}

std::optional<std::uint32_t> ReadRow(const QImage& picture, double side, int row)
{
    const int black = BlockGrey(picture, side, 0, row);
    const int white = BlockGrey(picture, side, 1, row);
    if (black < 0 || white < 0 || white - black < MinContrast)
        return std::nullopt;
    const int middle = (black + white) / 2;
    std::uint32_t value = 0;
    for (int bit = 0; bit < CaptionBits; ++bit) {
        const int grey = BlockGrey(picture, side, MarkerBlocks + bit, row);
        if (grey < 0)
            return std::nullopt;
        value = (value << 1) | (grey < middle ? 1u : 0u);
    }
    return value;
}

} // namespace

void DrawCaption(QImage& frame, std::uint64_t frameNumber, std::uint64_t recordNumber)
{
    const double side = BlockSide(frame.height());
    const auto frameBits = std::uint32_t(frameNumber & CaptionMask);
    const auto recordBits = std::uint32_t(recordNumber & CaptionMask);
    FillBlocks(frame, side, 0, 0, PanelBlocksWide, PanelBlocksHigh, White);
    const std::uint32_t rows[Rows] = {frameBits, recordBits, Check(frameBits, recordBits)};
    for (int row = 0; row < Rows; ++row) {
        FillBlocks(frame, side, 1, 1 + row, 1, 1, Black);
        for (int bit = 0; bit < CaptionBits; ++bit)
            if (rows[row] >> (CaptionBits - 1 - bit) & 1u)
                FillBlocks(frame, side, 1 + MarkerBlocks + bit, 1 + row, 1, 1, Black);
    }
}

std::optional<FrameCaption> ReadCaption(const QImage& picture)
{
    const double side = BlockSide(picture.height());
    std::uint32_t rows[Rows];
    for (int row = 0; row < Rows; ++row) {
        const auto value = ReadRow(picture, side, row);
        if (!value)
            return std::nullopt;
        rows[row] = *value;
    }
    if (rows[2] != Check(rows[0], rows[1]))
        return std::nullopt;
    return FrameCaption{rows[0], rows[1]};
}

} // namespace simcar
