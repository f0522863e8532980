#pragma once
// The stream worker: a thread that fetches the camera's Motion-JPEG stream over HTTP/1.1, cuts
// it into JPEG images by each part's Content-Length (or, for a part without one, by the image's
// own end marker or the next boundary line), watches for stalls and reconnects by itself, with
// a growing pause while connections give no image. Every image, state change and message is
// handed to the UI thread, one at a time and in order, while the worker waits.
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
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Why a connection to the camera failed or ended. The owner's callbacks never hear of these
// (connection trouble shows there only as a stall); they are kept for diagnosis.
struct StreamLinkEvent {
    enum class Kind {
        ConnectFailed,      // no connection: the system's reason (refused, timed out, no route, ...)
        CredentialsRefused, // a 401 answer to a request that carried credentials
        ErrorStatus,        // an answer with a status other than 2xx (taken as a stream all the same
                            // when it names a content type)
        ServerClosed,       // the server ended an open connection
        Dropped,            // the worker closed it (silence, an oversized head) or the exchange failed
    };
    Kind What;
    QString Text;
    std::chrono::steady_clock::time_point Time;
};

class TMJPEGDecoderThread : public std::enable_shared_from_this<TMJPEGDecoderThread> {
public:
    // Stops a turn that waits on a stream without images for longer than this.
    static constexpr std::chrono::milliseconds StallTime{2000};
    // Part lengths above this fail as a bad frame, before anything is allocated.
    static constexpr qint64 MaxFrameBytes = 64 * 1024 * 1024;
    // The pause after a failed connection attempt starts here and doubles up to the maximum.
    static constexpr std::chrono::milliseconds FirstRetryPause{200};
    static constexpr std::chrono::milliseconds MaxRetryPause{2000};
    // A response head, or the header block of a part, longer than this fails as a header
    // exception and ends the connection.
    static constexpr int MaxHeadLines = 100;
    static constexpr qsizetype MaxHeadBytes = 64 * 1024;
    // Link events kept until taken; older ones are dropped.
    static constexpr std::size_t MaxLinkEvents = 64;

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

    // Runs on the worker thread with each image, before it is handed over: work the owner wants
    // done off the UI thread (decoding it for the view). Set before Resume. Still one image in
    // flight: the next is read only after this and the hand-over. A failure here is ignored.
    TStreamProc PrepareProc;

    // The request target and the Host line that every request carries.
    const QString& Path() const { return FPath; }
    const QString& HostLine() const { return FHostLine; }

    // Any thread: hand-overs are cancelled, a stop is requested and blocking calls are woken.
    void Cancel();

    // Any thread: the link events since the last call, oldest first.
    std::vector<StreamLinkEvent> TakeLinkEvents();

    // For fuzzing and tests: runs the worker's loop on the calling thread, which must be the one
    // that made the worker (every report then runs at once, inline), over connections replayed
    // from memory (LineClient::ReplayFrom) in place of the network; returns when they are used
    // up. Call after Connect, in place of Resume.
    void RunReplay(QList<QByteArray> connections, qsizetype sliceSize);

private:
    friend class StreamWorkerList;

    // The header lines read since the last empty line: a part's header block (it begins with a
    // boundary line), or whatever the server sends in place of one.
    struct HeaderBlock {
        int Lines = 0;
        qsizetype Bytes = 0;
        bool IsPart = false;
        bool HasLength = false;
    };

    void ThreadProc();
    void Execute();
    bool CheckConnection();
    bool PauseBeforeRetry(std::chrono::milliseconds pause);
    void ClientConnected();
    void Disconnect();
    void ReadAndHandOver(const std::function<bool(TMemoryStream&)>& read);
    void ReadImage();
    void ReadUnsizedImage();
    void HandOverImage(const TMemoryStream& stream);
    void PrepareImage(const TMemoryStream& stream) noexcept;
    void ReadFailed(const ELineClientError& error);
    void StallTest();
    void DropConnection(const QString& why);
    void AddLinkEvent(StreamLinkEvent::Kind what, const QString& text);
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
    QString FBoundary;         // the multipart boundary the current response head named, if any
    bool FAuthSent = false;    // the request on this connection carried an Authorization line
    bool FReconnectNow = false; // a 401 closed the connection: reconnect without a pause
    bool FImageless = false;   // no image since the last connection attempt began
    bool FLinkOpen = false;    // a connection is open that the worker has not closed itself
    bool FExchanging = false;  // the connection is made; ClientConnected runs
    std::chrono::milliseconds FRetryPause = FirstRetryPause;
    // The line step's state, from one turn to the next; a new connection starts them afresh.
    QString FLastLine;
    qint32 FPendingLength = 0;
    HeaderBlock FBlock;
    std::atomic<bool> FFinished{false};
    HandOver FHandOver;
    std::mutex FEventsMutex;
    std::deque<StreamLinkEvent> FEvents;
};

// The number of workers started and not yet released; for tests.
int LiveStreamWorkers();

// UI thread, at process exit: cancels every worker's hand-overs, stops and wakes it, joins it
// and releases it. Runs by itself when the application object is destroyed.
void StopStreamWorkers();
