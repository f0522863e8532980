#pragma once
// The stream worker: a thread that fetches the camera's Motion-JPEG stream over HTTP/1.1 and
// hands every JPEG image, state change and message to the UI thread, one at a time and in
// order, while it waits. It has two jobs: its life and the hand-over, and the connection loop
// (connect, request, read on, reconnect) with what it reports. The request and the head of its
// answer are the request's (StreamRequest, ResponseHead), the stream's parts and late images
// the part stream's (PartStream over MultipartReader and LateFrames), when the picture is stale
// the stall test's (StallTest) and the policy's (StreamPolicy), how late it is and when to jump
// to live the lag watch's (LagWatch), why connections fail the link log's (StreamLinkLog). Its
// owner starts it in the list of live workers (StartStreamWorker), which runs its thread and
// releases it.
#include "camera/LagWatch.h"
#include "camera/MJPEGDecoderTypes.h"
#include "camera/MultipartReader.h"
#include "camera/PartStream.h"
#include "camera/StallTest.h"
#include "camera/StreamLinkLog.h"
#include "camera/StreamPolicy.h"
#include "camera/StreamRequest.h"
#include "camera/StreamWorker.h"
#include "platform/core/HandOver.h"
#include "platform/core/LineClient.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TMJPEGDecoderThread : public StreamWorker {
public:
    // Part lengths above this fail as a bad frame, before anything is allocated.
    static constexpr qint64 MaxFrameBytes = PartStream::MaxFrameBytes;
    // A response head longer than this (the bound of a part's header block) fails as a header
    // exception and ends the connection.
    static constexpr int MaxHeadLines = MultipartReader::MaxHeadLines;
    static constexpr qsizetype MaxHeadBytes = MultipartReader::MaxHeadBytes;

    // Created not running; the owner configures it with Connect, then starts it with
    // StartStreamWorker (camera/StreamWorkerList.h), once, on the UI thread.
    TMJPEGDecoderThread(TStreamProc FrameProcedure, TStateProc StateProcedure, TMessageProc MessageProcedure);
    virtual ~TMJPEGDecoderThread();
    TMJPEGDecoderThread(const TMJPEGDecoderThread&) = delete;
    TMJPEGDecoderThread& operator=(const TMJPEGDecoderThread&) = delete;

    // Takes the URL apart; opens no connection. Throws EConvertError (on the caller's thread)
    // when the port text is not a number. Does nothing while Connected.
    void Connect(const QString& URL, const QString& User, const QString& Pass)
    {
        if (!Connected())
            FRequest.SetUrl(URL, User, Pass);
    }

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
    // done off the UI thread (decoding it for the view). Set before the start. Still one image
    // in flight: the next is read only after this and the hand-over. A failure here is ignored.
    TStreamProc PrepareProc;

    // Runs on the UI thread with each link event, in order with the other reports, while the
    // worker waits. Set before the start. A failure here is ignored.
    std::function<void(const StreamLinkEvent& Event)> LinkProc;

    // Set before the start: pass over images when newer ones have arrived already, for an owner
    // that wants the newest picture rather than every frame (the view). Off: every image is
    // handed over, however late (the probe counts them all).
    bool DropLateImages = false;
    // Set before the start, for measurements: the receive buffer of every connection, in bytes,
    // in place of the lag policy's choice; 0: the system's own.
    std::optional<int> FixedReceiveBuffer;
    // Set before the start: a new connection when the stream stays behind live (see LagPolicy).
    bool JumpToLive = true;
    // Any thread: the images passed over so far.
    int SkippedImages() const { return FSkipped.load(); }
    // Any thread: the jumps to live so far.
    int Jumps() const { return FLag.Jumps(); }

    // The request target and the Host line that every request carries.
    const QString& Path() const { return FRequest.Path(); }
    const QString& HostLine() const { return FRequest.HostLine(); }

    // Any thread: hand-overs are cancelled, a stop is requested and blocking calls are woken.
    void Cancel() override;

    // Any thread: the link events since the last call, oldest first.
    std::vector<StreamLinkEvent> TakeLinkEvents() { return FLink.Take(); }

    // For fuzzing and tests: runs the worker's loop on the calling thread, which must be the one
    // that made the worker (every report then runs at once, inline), over connections replayed
    // from memory (ReplayTransport) in place of the network; returns when they are used up.
    // Call after Connect, in place of the start.
    void RunReplay(QList<QByteArray> connections, qsizetype sliceSize);

private:
    void Starting() override { FActive = true; }
    void ThreadProc() override;
    bool HandingOver() const override { return FHandOver.Running(); }
    void Execute();
    bool CheckConnection();
    void ClientConnected();
    void Disconnect();
    void ReadAndHandOver(const MultipartReader::Step& step);
    void PrepareImage(const TMemoryStream& stream) noexcept;
    void ReadFailed(const ELineClientError& error);
    void NoteClosedAfterFailure();
    void DropConnection(const QString& why);
    void ReleaseCallbacks() override;

    template <class Callback, class... Args>
    void HandOverTo(const Callback& callback, const Args&... args);
    void SendFrame(pMStream Frame);
    void SendState(int State);
    void SendMessage(bool Error, const QString& Msg);
    void SendEmptyFrame();

    std::unique_ptr<LineClient> FClient;
    std::atomic<bool> FActive{false};
    TStreamProc FrameProc;
    TMessageProc MessageProc;
    TStateProc StateProc;

    StreamRequest FRequest;  // the request and the head of its answer, on each connection
    PartStream FParts;       // the stream's parts, from one turn to the next
    StreamPolicy FPolicy;    // the picture's freshness (Connected) and the pauses between attempts
    StallTest FStall;
    StreamLinkLog FLink;
    LagWatch FLag;           // how late the picture is, and the jumps to live
    std::atomic<bool> FFinished{false};
    std::atomic<int> FSkipped{0};
    HandOver FHandOver;
};
