#pragma once
// What the car's camera sees: a small software renderer of the world, cheap enough to run at
// the camera's frame rate beside the controller on one laptop.
//
// The camera is a stereo pair, the two pictures side by side in one frame (the window shows
// the left one): each eye looks ahead from BaselineMetres apart, CameraHeightMetres above the
// ground, level, so the horizon runs across the middle of the frame. Each picture shows the
// sky with hills far off, the tiled ground, the fence around it, and the cones and posts; on
// top, the car's own light bar along the bottom edge in the last colour commanded, the letter
// of the last action button in the top right corner (bright for ButtonFlash after the press),
// and the frame's caption in the top left corner of the frame.
#include "tools/simcar/LiveWorld.h"

#include <QImage>
#include <QSize>
#include <cstdint>
#include <vector>

namespace simcar {

inline constexpr double CameraHeightMetres = 0.25;
inline constexpr double BaselineMetres = 0.06;
inline constexpr std::chrono::milliseconds ButtonFlash{1000};

class WorldRenderer {
public:
    explicit WorldRenderer(QSize frameSize);

    // Draws the frame for the car's state; the picture stays valid until the next call.
    const QImage& Render(const WorldView& view, std::uint64_t frameNumber);

    // The first row below the horizon.
    int HorizonRow() const { return FHorizon; }

private:
    struct Eye {
        int Left = 0;  // first column in the frame
        int Width = 0;
        double Centre = 0; // optical centre, in the eye's columns
        std::vector<double> ColumnAngle; // the ray's angle right of ahead, per column
    };
    struct Camera; // an eye placed in the world for one frame

    void DrawEye(const Eye& eye, const WorldView& view, double sideways);
    void DrawGround(const Eye& eye, const Camera& camera);
    void DrawSky(const Eye& eye, const Camera& camera);
    void DrawFence(const Eye& eye, const Camera& camera);
    void DrawLandmarks(const Eye& eye, const Camera& camera);
    void DrawLights(const Eye& eye, const WorldView& view);
    void FillRect(int left, int top, int right, int bottom, QRgb colour);
    QRgb* Row(int r) { return reinterpret_cast<QRgb*>(FBits + r * FStride); }

    QImage FFrame;
    uchar* FBits = nullptr; // FFrame's pixels, taken at the start of each frame
    qsizetype FStride = 0;
    int FHorizon = 0;
    double FFocal = 0;
    Eye FEyes[2];
    std::vector<double> FRowDepth; // per row below the horizon: the ground's distance ahead
};

} // namespace simcar
