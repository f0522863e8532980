#include "tools/simcar/WorldRenderer.h"

#include "tools/simcar/FrameCaption.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace simcar {
namespace {

constexpr double FocalPerHeight = 0.75;   // about 67° seen top to bottom
constexpr double TileMetres = 0.5;
constexpr double FenceHeightMetres = 0.5;
constexpr double FencePostSpacing = 2.0;
constexpr double FencePostWidth = 0.12;
constexpr double FenceBoardWidth = 0.25;
constexpr double FogMetres = 14.0;         // distance at which 63 % of a colour is haze
constexpr double MaxFog = 0.85;
constexpr double NearestMetres = 0.2;      // a landmark nearer than this is not drawn
constexpr double ConeHeight = 0.4;
constexpr double ConeHalfBase = 0.15;
constexpr double ConeBandLow = 0.35;       // the white band, as fractions of the height
constexpr double ConeBandHigh = 0.55;
constexpr double PostHeight = 1.0;
constexpr double PostHalfWidth = 0.05;
constexpr double PostCapFraction = 0.25;   // the red top of a post
constexpr int LightBarsPerHeight = 24;     // the light bar is the frame's height over this
constexpr int GlyphColumns = 5;
constexpr int GlyphRows = 7;

constexpr QRgb SkyTop = qRgb(70, 130, 200);
constexpr QRgb SkyHorizon = qRgb(185, 210, 235);
constexpr QRgb Haze = SkyHorizon;
constexpr QRgb Hills = qRgb(125, 150, 165);
constexpr QRgb TileLight = qRgb(104, 150, 84);
constexpr QRgb TileDark = qRgb(82, 122, 64);
constexpr QRgb FenceBoardLight = qRgb(158, 118, 76);
constexpr QRgb FenceBoardDark = qRgb(138, 100, 62);
constexpr QRgb FencePost = qRgb(92, 66, 42);
constexpr QRgb ConeOrange = qRgb(255, 120, 0);
constexpr QRgb ConeWhite = qRgb(245, 245, 245);
constexpr QRgb PostWhite = qRgb(232, 232, 232);
constexpr QRgb PostRed = qRgb(200, 32, 32);
constexpr QRgb LightOff = qRgb(45, 45, 45);
constexpr QRgb GlyphBox = qRgb(25, 25, 25);
constexpr QRgb GlyphLit = qRgb(255, 215, 0);
constexpr QRgb GlyphDim = qRgb(120, 120, 120);

// The letters of the action buttons, 5 x 7, top row first, highest bit leftmost.
constexpr std::array<std::array<std::uint8_t, GlyphRows>, 3> Glyphs = {{
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, // C
}};

QRgb Mix(QRgb from, QRgb to, double t)
{
    const auto channel = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return qRgb(channel(qRed(from), qRed(to)), channel(qGreen(from), qGreen(to)), channel(qBlue(from), qBlue(to)));
}

double Fog(double metres)
{
    return std::min(MaxFog, 1 - std::exp(-metres / FogMetres));
}

// How high the hills stand above the horizon in each compass direction, in radians.
double HillElevation(double azimuth)
{
    return 0.03 + 0.015 * std::sin(3 * azimuth + 1) + 0.01 * std::sin(7 * azimuth + 2) + 0.005 * std::sin(13 * azimuth + 0.5);
}

int FloorInt(double v)
{
    return int(std::floor(v));
}

} // namespace

struct WorldRenderer::Camera {
    double X = 0;
    double Y = 0;
    double Heading = 0;
    double ForwardX = 0;
    double ForwardY = 0;
    double RightX = 0;
    double RightY = 0;
};

WorldRenderer::WorldRenderer(QSize frameSize)
    // The ground begins at the first row whose middle lies below the horizon (which runs through
    // the middle of a row of a frame of odd height).
    : FFrame(frameSize, QImage::Format_RGB32), FHorizon((frameSize.height() + 1) / 2),
      FFocal(frameSize.height() * FocalPerHeight)
{
    const int half = frameSize.width() / 2;
    FEyes[0].Left = 0;
    FEyes[0].Width = half;
    FEyes[1].Left = half;
    FEyes[1].Width = frameSize.width() - half;
    for (Eye& eye : FEyes) {
        eye.Centre = eye.Width / 2.0;
        eye.ColumnAngle.resize(std::size_t(eye.Width));
        for (int c = 0; c < eye.Width; ++c)
            eye.ColumnAngle[std::size_t(c)] = std::atan((c + 0.5 - eye.Centre) / FFocal);
    }
    const double centre = frameSize.height() / 2.0;
    for (int r = FHorizon; r < frameSize.height(); ++r)
        FRowDepth.push_back(CameraHeightMetres * FFocal / (r + 0.5 - centre));
}

const QImage& WorldRenderer::Render(const WorldView& view, std::uint64_t frameNumber)
{
    // Once per frame: a copy of the last picture still held elsewhere is let go of here.
    FBits = FFrame.bits();
    FStride = FFrame.bytesPerLine();
    DrawEye(FEyes[0], view, -BaselineMetres / 2);
    DrawEye(FEyes[1], view, BaselineMetres / 2);
    DrawCaption(FFrame, frameNumber, view.LastApplied);
    return FFrame;
}

void WorldRenderer::DrawEye(const Eye& eye, const WorldView& view, double sideways)
{
    Camera camera;
    camera.Heading = view.CarPose.Heading;
    camera.ForwardX = std::sin(camera.Heading);
    camera.ForwardY = std::cos(camera.Heading);
    camera.RightX = camera.ForwardY;
    camera.RightY = -camera.ForwardX;
    camera.X = view.CarPose.X + camera.RightX * sideways;
    camera.Y = view.CarPose.Y + camera.RightY * sideways;
    DrawSky(eye, camera);
    DrawGround(eye, camera);
    DrawFence(eye, camera);
    DrawLandmarks(eye, camera);
    DrawLights(eye, view);
}

void WorldRenderer::DrawSky(const Eye& eye, const Camera& camera)
{
    const double centre = FFrame.height() / 2.0;
    for (int r = 0; r < FHorizon; ++r) {
        auto* line = Row(r) + eye.Left;
        std::fill(line, line + eye.Width, Mix(SkyHorizon, SkyTop, (centre - (r + 0.5)) / centre));
    }
    // The hills lie at the horizon's distance: only the heading moves them.
    for (int c = 0; c < eye.Width; ++c) {
        const double elevation = HillElevation(camera.Heading + eye.ColumnAngle[std::size_t(c)]);
        const int top = std::max(0, int(std::lround(centre - FFocal * std::tan(elevation))));
        for (int r = top; r < FHorizon; ++r)
            Row(r)[eye.Left + c] = Hills;
    }
}

void WorldRenderer::DrawGround(const Eye& eye, const Camera& camera)
{
    const QRgb average = Mix(TileLight, TileDark, 0.5);
    for (int r = FHorizon; r < FFrame.height(); ++r) {
        const double depth = FRowDepth[std::size_t(r - FHorizon)];
        // Far rows would show the tiles as noise: they fade to the tiles' average where a
        // tile gets thinner than about a pixel, and into the haze.
        const double tilePixels = CameraHeightMetres * FFocal * TileMetres / (depth * depth);
        const double contrast = std::clamp((tilePixels - 0.75) / 2, 0.0, 1.0);
        const double fog = Fog(depth);
        const QRgb light = Mix(Mix(average, TileLight, contrast), Haze, fog);
        const QRgb dark = Mix(Mix(average, TileDark, contrast), Haze, fog);
        // Along a row the ground point moves evenly to the right: in tile units from the
        // leftmost column's centre, one step per column.
        const double across = depth / FFocal;
        double u = (camera.X + camera.ForwardX * depth + camera.RightX * (0.5 - eye.Centre) * across) / TileMetres;
        double v = (camera.Y + camera.ForwardY * depth + camera.RightY * (0.5 - eye.Centre) * across) / TileMetres;
        const double du = camera.RightX * across / TileMetres;
        const double dv = camera.RightY * across / TileMetres;
        auto* line = Row(r) + eye.Left;
        for (int c = 0; c < eye.Width; ++c, u += du, v += dv)
            line[c] = (FloorInt(u) + FloorInt(v)) & 1 ? light : dark;
    }
}

void WorldRenderer::DrawFence(const Eye& eye, const Camera& camera)
{
    const double centre = FFrame.height() / 2.0;
    constexpr double none = std::numeric_limits<double>::infinity();
    for (int c = 0; c < eye.Width; ++c) {
        // The ray ahead through this column, one unit ahead per unit of depth; the fence it
        // meets first is the one it leaves the square through.
        const double slope = std::tan(eye.ColumnAngle[std::size_t(c)]);
        const double dx = camera.ForwardX + camera.RightX * slope;
        const double dy = camera.ForwardY + camera.RightY * slope;
        const double tx = dx > 0 ? (FenceHalfSide - camera.X) / dx : dx < 0 ? (-FenceHalfSide - camera.X) / dx : none;
        const double ty = dy > 0 ? (FenceHalfSide - camera.Y) / dy : dy < 0 ? (-FenceHalfSide - camera.Y) / dy : none;
        const double depth = std::max(std::min(tx, ty), NearestMetres);
        const double along = tx < ty ? camera.Y + dy * depth : camera.X + dx * depth;
        const double place = along + FenceHalfSide; // 0 at a corner, never negative inside
        const QRgb near = std::fmod(place, FencePostSpacing) < FencePostWidth ? FencePost
                          : FloorInt(place / FenceBoardWidth) & 1  ? FenceBoardDark
                                                                   : FenceBoardLight;
        const QRgb colour = Mix(near, Haze, Fog(depth));
        const int top = std::max(0, int(std::lround(centre - (FenceHeightMetres - CameraHeightMetres) * FFocal / depth)));
        const int bottom = std::min(FFrame.height(), int(std::lround(centre + CameraHeightMetres * FFocal / depth)));
        for (int r = top; r < bottom; ++r)
            Row(r)[eye.Left + c] = colour;
    }
}

void WorldRenderer::DrawLandmarks(const Eye& eye, const Camera& camera)
{
    struct Seen {
        const Landmark* Mark;
        double Depth;
        double Across;
    };
    std::vector<Seen> seen;
    for (const Landmark& mark : Landmarks()) {
        const double vx = mark.X - camera.X;
        const double vy = mark.Y - camera.Y;
        const double depth = vx * camera.ForwardX + vy * camera.ForwardY;
        if (depth >= NearestMetres)
            seen.push_back({&mark, depth, vx * camera.RightX + vy * camera.RightY});
    }
    // Far ones first, so near ones cover them.
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.Depth > b.Depth; });
    const double centre = FFrame.height() / 2.0;
    for (const Seen& s : seen) {
        const bool cone = s.Mark->Kind == LandmarkKind::Cone;
        const double scale = FFocal / s.Depth;
        const double x = eye.Left + eye.Centre + s.Across * scale;
        const double ground = centre + CameraHeightMetres * scale;
        const double height = (cone ? ConeHeight : PostHeight) * scale;
        const double top = ground - height;
        const double fog = Fog(s.Depth);
        const int firstRow = std::max(0, int(std::lround(top)));
        const int endRow = std::min(FFrame.height(), int(std::lround(ground)));
        for (int r = firstRow; r < endRow; ++r) {
            const double up = (ground - (r + 0.5)) / height; // 0 at the foot, 1 at the top
            const double halfWidth = cone ? ConeHalfBase * scale * (1 - up) : PostHalfWidth * scale;
            const QRgb near = cone ? (up > ConeBandLow && up < ConeBandHigh ? ConeWhite : ConeOrange)
                                   : (up > 1 - PostCapFraction ? PostRed : PostWhite);
            FillRect(std::max(eye.Left, int(std::lround(x - halfWidth))), r,
                     std::min(eye.Left + eye.Width, int(std::lround(x + halfWidth))), r + 1, Mix(near, Haze, fog));
        }
    }
}

void WorldRenderer::DrawLights(const Eye& eye, const WorldView& view)
{
    const int height = FFrame.height();
    const int bar = std::max(1, height / LightBarsPerHeight);
    FillRect(eye.Left, height - bar, eye.Left + eye.Width, height, view.Lights.Colour.value_or(LightOff));

    const int button = view.Lights.Button;
    if (button < 1 || button > int(Glyphs.size()))
        return;
    const double block = double(height) / CaptionBlocksPerHeight;
    const auto at = [block](double blocks) { return int(std::lround(blocks * block)); };
    // A box one block wider than the letter all round, one block in from the corner.
    const double boxLeft = double(eye.Width) / block - (GlyphColumns + 3);
    if (boxLeft < 0)
        return;
    FillRect(eye.Left + at(boxLeft), at(1), eye.Left + at(boxLeft + GlyphColumns + 2), at(GlyphRows + 3), GlyphBox);
    const bool lit = view.At - view.Lights.ButtonAt < ButtonFlash;
    const auto& glyph = Glyphs[std::size_t(button - 1)];
    for (int row = 0; row < GlyphRows; ++row)
        for (int column = 0; column < GlyphColumns; ++column)
            if (glyph[std::size_t(row)] >> (GlyphColumns - 1 - column) & 1)
                FillRect(eye.Left + at(boxLeft + 1 + column), at(2 + row), eye.Left + at(boxLeft + 2 + column),
                         at(3 + row), lit ? GlyphLit : GlyphDim);
}

void WorldRenderer::FillRect(int left, int top, int right, int bottom, QRgb colour)
{
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, FFrame.width());
    bottom = std::min(bottom, FFrame.height());
    for (int r = top; r < bottom; ++r) {
        auto* line = Row(r);
        if (left < right)
            std::fill(line + left, line + right, colour);
    }
}

} // namespace simcar
