#pragma once
// The camera's pictures, made and JPEG-coded at the frame rate while at least one client
// watches: the car's view of its world (WorldFrames.h), or a moving test pattern with fine
// detail, the frame number and the time of day.
#include "tools/simcar/Net.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QSize>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace simcar {

inline constexpr int JpegQuality = 75;

QImage DrawFrame(QSize size, std::uint64_t number, const QTime& time);
QByteArray EncodeJpeg(const QImage& image, int quality = JpegQuality);

// Makes the JPEG bytes of frame number N (from 1), at the moment it is called. Called on the
// hub's drawing thread only.
using FrameMaker = std::function<QByteArray(std::uint64_t number)>;

// The test pattern's frames.
FrameMaker PatternFrames(QSize size);

// One drawing thread shared by every client: each frame is encoded once, and every client
// sends the newest one when it is ready for the next.
class FrameHub {
public:
    struct Frame {
        std::uint64_t Number = 0;
        std::shared_ptr<const QByteArray> Jpeg;
    };

    FrameHub(FrameMaker maker, double fps);
    ~FrameHub();
    FrameHub(const FrameHub&) = delete;
    FrameHub& operator=(const FrameHub&) = delete;

    void Start();
    void Stop();

    // Frames are drawn only while somebody watches.
    void AddViewer();
    void RemoveViewer();

    // The number of the newest frame (0 before the first).
    std::uint64_t Latest() const;
    // Waits for a frame newer than `after`; empty when the time is up or the hub stops.
    std::optional<Frame> WaitNewer(std::uint64_t after, std::chrono::milliseconds timeout) const;

private:
    void Run();

    const FrameMaker FMaker;
    const std::chrono::nanoseconds FPeriod;
    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    bool FStopped = false;
    int FViewers = 0;
    Frame FLatest;
    std::thread FThread;
};

} // namespace simcar
