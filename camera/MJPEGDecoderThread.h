#pragma once
// The stream worker: a thread that fetches the camera's Motion-JPEG stream over HTTP/1.1 and
// hands every JPEG image, state change and message to the UI thread, one at a time and in
// order, while it waits. It connects and reads; what the lines mean and where the images lie is
// the multipart reader's (MultipartReader), when the picture is stale and how long to wait
// before the next attempt the policy's (StreamPolicy), why connections fail the link log's
// (StreamLinkLog). A worker lives in the list of live workers (StreamWorkerList) from its start
// until it is released.
#include "camera/MJPEGDecoderTypes.h"
#include "camera/MultipartReader.h"
#include "camera/StreamLinkLog.h"
#include "camera/StreamPolicy.h"
#include "camera/StreamWorkerList.h"
#include "platform/core/HandOver.h"
#include "platform/core/LineClient.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TMJPEGDecoderThread : public StreamWorker, public std::enable_shared_from_this<TMJPEGDecoderThread> {
public:
    // Part lengths above this fail as a bad frame, before anything is allocated.
    static constexpr qint64 MaxFrameBytes = 64 * 1024 * 1024;
    // A response head longer than this (the bound of a part's header block) fails as a header
    // exception and ends the connection.
    static constexpr int MaxHeadLines = MultipartReader::MaxHeadLines;
    static constexpr qsizetype MaxHeadBytes = MultipartReader::MaxHeadBytes;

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

    bool Connected() const { return FPolicy.Flowing(); }
    // True once Execute has returned; the end notification follows.
    bool Finished() const { return FFinished.load(); }

    // Runs on the UI thread after Execute has returned. The worker drops its callbacks (and what
    // they hold) on the UI thread right after it.
    std::function<void(TMJPEGDecoderThread* Sender)> OnTerminate;

    // Runs on the worker thread with each image, before it is handed over: work the owner wants
    // done off the UI thread (decoding it for the view). Set before Resume. Still one image in
    // flight: the next is read only after this and the hand-over. A failure here is ignored.
    TStreamProc PrepareProc;

    // Runs on the UI thread with each link event, in order with the other reports, while the
    // worker waits. Set before Resume. A failure here is ignored.
    std::function<void(const StreamLinkEvent& Event)> LinkProc;

    // Set before Resume: pass over images when newer ones have arrived already, for an owner
    // that wants the newest picture rather than every frame (the view). Off: every image is
    // handed over, however late (the probe counts them all).
    bool DropLateImages = false;
    // Any thread: the images passed over so far.
    int SkippedImages() const { return FSkipped.load(); }

    // The request target and the Host line that every request carries.
    const QString& Path() const { return FPath; }
    const QString& HostLine() const { return FHostLine; }

    // Any thread: hand-overs are cancelled, a stop is requested and blocking calls are woken.
    void Cancel() override;

    // Any thread: the link events since the last call, oldest first.
    std::vector<StreamLinkEvent> TakeLinkEvents();

    // For fuzzing and tests: runs the worker's loop on the calling thread, which must be the one
    // that made the worker (every report then runs at once, inline), over connections replayed
    // from memory (LineClient::ReplayFrom) in place of the network; returns when they are used
    // up. Call after Connect, in place of Resume.
    void RunReplay(QList<QByteArray> connections, qsizetype sliceSize);

private:
    void ThreadProc() override;
    bool HandingOver() const override { return FHandOver.Running(); }
    void Execute();
    bool CheckConnection();
    void ArmStallWake();
    int ImagesWaiting();
    bool PassOver();
    void ClientConnected();
    void Disconnect();
    void ReadAndHandOver(const std::function<bool(TMemoryStream&)>& read);
    void ReadImage(qint32 length);
    void ReadUnsizedImage();
    void HandOverImage(const TMemoryStream& stream);
    void PrepareImage(const TMemoryStream& stream) noexcept;
    void ReadFailed(const ELineClientError& error);
    void NoteClosedAfterFailure();
    void StallTest();
    void DropConnection(const QString& why);
    void ReleaseCallbacks() override;

    void SendFrame(pMStream Frame);
    void SendState(int State);
    void SendMessage(bool Error, const QString& Msg);
    void SendEmptyFrame();

    QString HeaderValue(const QString& name) const;

    std::unique_ptr<LineClient> FClient;
    std::atomic<bool> FActive{false};
    QStringList FHeaders;
    QString FPath;
    QString FUser;
    QString FPass;
    QString AuthStr;
    TStreamProc FrameProc;
    TMessageProc MessageProc;
    TStateProc StateProc;

    QString FHost;
    std::uint16_t FPort = 0;
    QString FHostLine;      // "Host: " line of every request
    bool FAuthSent = false; // the request on this connection carried an Authorization line
    MultipartReader FReader; // the line step's state, from one turn to the next
    StreamPolicy FPolicy;    // the picture's freshness (Connected) and the pauses between attempts
    StreamLinkLog FLink;
    int FPassOver = 0;          // images still to pass over before the newest of the run
    bool FNewestOfRun = false;  // the next image is the newest of a run: it is handed over
    std::atomic<bool> FFinished{false};
    std::atomic<int> FSkipped{0};
    HandOver FHandOver;
};
