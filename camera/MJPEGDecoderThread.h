#pragma once
// The stream worker: a thread that fetches the camera's Motion-JPEG stream over HTTP/1.1, cuts
// it into JPEG images by each part's Content-Length, watches for stalls and reconnects by
// itself. Every image, state change and message is handed to the UI thread, one at a time and
// in order, while the worker waits.
//
// A worker lives in a process-wide list from its start until its end notification has run on
// the UI thread; then the UI thread joins and releases it. StopStreamWorkers() cancels and joins
// whatever is left at process exit, so no worker outlives the application.
#include "camera/MJPEGDecoderTypes.h"
#include "platform/core/HandOver.h"
#include "platform/core/LineClient.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class TMJPEGDecoderThread : public std::enable_shared_from_this<TMJPEGDecoderThread> {
public:
    // Stops a turn that waits on a stream without images for longer than this.
    static constexpr std::chrono::milliseconds StallTime{2000};
    // Part lengths above this fail as a bad frame, before anything is allocated.
    static constexpr qint64 MaxFrameBytes = 64 * 1024 * 1024;
    // The pause after a failed connection attempt starts here and doubles up to the maximum.
    static constexpr std::chrono::milliseconds FirstRetryPause{200};
    static constexpr std::chrono::milliseconds MaxRetryPause{2000};

    // Created not running; the owner configures it with Connect, then starts it with Resume.
    TMJPEGDecoderThread(TStreamProc FrameProcedure, TStateProc StateProcedure, TMessageProc MessageProcedure);
    virtual ~TMJPEGDecoderThread();
    TMJPEGDecoderThread(const TMJPEGDecoderThread&) = delete;
    TMJPEGDecoderThread& operator=(const TMJPEGDecoderThread&) = delete;

    // Takes the URL apart; opens no connection. Throws EConvertError (on the caller's thread)
    // when the port text is not a number. Does nothing while Connected.
    void Connect(const QString& URL, const QString& User, const QString& Pass);

    // Sets Active and starts the thread. Call once, on the UI thread.
    void Resume();

    bool Active() const { return FActive.load(); }
    // Writing false asks the worker to stop; it also wakes a blocking connect or read, so the
    // worker ends at once instead of after its time-outs.
    void SetActive(bool active);

    bool Connected() const { return FConnected.load(); }
    // True once Execute has returned; the end notification follows.
    bool Finished() const { return FFinished.load(); }

    // Runs on the UI thread after Execute has returned. The worker drops its callbacks (and what
    // they hold) on the UI thread right after it.
    std::function<void(TMJPEGDecoderThread* Sender)> OnTerminate;

    // The request target and the Host line that every request carries.
    const QString& Path() const { return FPath; }
    const QString& HostLine() const { return FHostLine; }

    // Any thread: hand-overs are cancelled, a stop is requested and blocking calls are woken.
    void Cancel();

    // For fuzzing and tests: runs the worker's loop on the calling thread, which must be the one
    // that made the worker (every report then runs at once, inline), over connections replayed
    // from memory (LineClient::ReplayFrom) in place of the network; returns when they are used
    // up. Call after Connect, in place of Resume.
    void RunReplay(QList<QByteArray> connections, qsizetype sliceSize);

private:
    friend class StreamWorkerList;

    void ThreadProc();
    void Execute();
    bool CheckConnection();
    void ClientConnected();
    void Disconnect();
    void ReadImage(qint32& pendingLength);
    void ReleaseCallbacks();

    void SendFrame(pMStream Frame);
    void SendState(int State);
    void SendMessage(bool Error, const QString& Msg);
    void SendEmptyFrame();

    QString HeaderValue(const QString& name) const;

    std::atomic<bool> FConnected{false};
    std::unique_ptr<LineClient> FClient;
    std::atomic<bool> FActive{false};
    QStringList FHeaders;
    QString FPath;
    QString FUser;
    QString FPass;
    QString AuthStr;
    std::chrono::steady_clock::time_point FrameTime;
    TStreamProc FrameProc;
    TMessageProc MessageProc;
    TStateProc StateProc;

    QString FHost;
    std::uint16_t FPort = 0;
    QString FHostLine;         // "Host: " line of every request
    bool FAuthSent = false;    // the request on this connection carried an Authorization line
    bool FReconnectNow = false; // a 401 closed the connection: reconnect without a pause
    std::atomic<bool> FFinished{false};
    HandOver FHandOver;
};

// The number of workers started and not yet released; for tests.
int LiveStreamWorkers();

// UI thread, at process exit: cancels every worker's hand-overs, stops and wakes it, joins it
// and releases it. Runs by itself when the application object is destroyed.
void StopStreamWorkers();
