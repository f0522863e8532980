#pragma once
// The car's camera: an HTTP Motion-JPEG server, one thread per client, with optional Digest
// authentication, chunked transfer coding and injected faults.
#include "tools/simcar/DigestGuard.h"
#include "tools/simcar/FrameSource.h"
#include "tools/simcar/Net.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <thread>

namespace simcar {

struct CameraSettings {
    QSize Size{640, 480};
    double Fps = 30;
    // The test pattern instead of the car's view of its world.
    bool Pattern = false;
    bool Chunked = false;
    // Digest authentication when set.
    std::optional<QByteArray> DigestUser;
    QByteArray DigestPassword;
    // Faults: stop sending (keeping the connection) after so many seconds of streaming; close
    // after so many parts; send every Nth part's JPEG cut short. 0 means never.
    double StallAfter = 0;
    int CloseAfter = 0;
    int BadFrameEvery = 0;
    // Seconds after the camera's start at which every connection then open falls silent for
    // good, held open, as when the car is switched off and on; later connections stream. 0: never.
    double GoSilentAfter = 0;
    // Parts without a Content-Length line, as many hobby camera servers send them.
    bool NoLength = false;
    // Every request is answered with "503 Service Unavailable" and a short page, then closed.
    bool ErrorPage = false;
    // Each part names the moment its frame was taken from the camera, as many streamers do:
    // "X-Timestamp: SECONDS.MICROSECONDS" of the wall clock, in its header block.
    bool Stamps = false;
    int MaxClients = 16;
    // For measurements in the same process: called on the client's thread once a part is all
    // in the socket's send buffer (its blocking write has returned), with the client's number
    // and the frame's, and where the frame's JPEG starts in the body (before any chunk coding):
    // the position a reader of the stream gives for it.
    std::function<void(int client, std::uint64_t frame, std::uint64_t jpegAt)> PartWritten;
};

inline constexpr char StreamBoundary[] = "drovikframe";

class CameraServer {
public:
    // Listens at once; throws NetError. The maker makes the frames (of settings.Size).
    CameraServer(const QString& address, std::uint16_t port, CameraSettings settings, const StopSignal& stop,
                 FrameMaker maker);
    ~CameraServer();
    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

    std::uint16_t Port() const { return FListener.Port(); }
    void Start();
    // Waits for every thread to end; the stop signal must be raised first.
    void Join();

private:
    struct Client {
        std::thread Thread;
        std::atomic<bool> Done{false};
    };

    void Run();
    void ReapFinished();
    void Serve(int fd, int id);
    // Streams parts until a fault, the client or the stop signal ends it; returns the count.
    int Stream(int fd, int id);
    // Keeps a connection open without sending, until the client or the stop signal ends it.
    void HoldSilent(int fd);

    const CameraSettings FSettings;
    const std::chrono::steady_clock::time_point FCreated = std::chrono::steady_clock::now();
    Listener FListener;
    const StopSignal& FStop;
    FrameHub FFrames;
    std::unique_ptr<DigestGuard> FGuard;
    std::list<std::unique_ptr<Client>> FClients; // touched by the accepting thread only
    std::thread FThread;
};

} // namespace simcar
