#pragma once
// The UI-thread front of the camera stream: owns at most one worker at a time, turns its reports
// into events, and restarts it (once a second until the old worker has ended) on a new Connect.
#include "camera/CameraStatus.h"
#include "camera/MJPEGDecoderTypes.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class TTimer;
class TMJPEGDecoderThread;
struct StreamLinkEvent;

using TMJPEGFrameEvent = std::function<void(QObject* Sender, pMStream Frame)>;
using TMJPEGMessageEvent = std::function<void(QObject* Sender, const QString& Msg)>;
using TNotifyEvent = std::function<void(QObject* Sender)>;

class TMJPEGDecoder : public QObject, public std::enable_shared_from_this<TMJPEGDecoder> {
    Q_OBJECT
public:
    // The interval at which a pending restart looks whether the old worker has ended.
    static constexpr int RestartInterval = 1000; // ms

    // Decoders are shared: each worker holds one reference to its decoder until its end
    // notification has run on the UI thread, so a decoder the view lets go of lives exactly
    // that long, and is released on the UI thread without anyone waiting for the worker.
    static std::shared_ptr<TMJPEGDecoder> Create();
    ~TMJPEGDecoder() override;

    // Stores the URL and credentials (empty for none) and starts a worker at once, or, while
    // the previous worker is still running or ending, asks it to stop and starts the new one at
    // the first timer tick after its end. Throws EConvertError when the URL's port is no number.
    void Connect(const QString& URL, const QString& User, const QString& Pass);
    // Asks the worker to stop and cancels a pending restart; returns at once.
    void Disconnect();

    TMJPEGFrameEvent OnFrame;
    // Runs on the stream worker's thread with each image before it reaches OnFrame, for work to
    // be done off the UI thread. A worker takes it when it starts: set it before Connect.
    TStreamProc OnPrepareFrame;
    // Set before Connect: when the frames come faster than they are shown, pass over the older
    // ones already received, so the newest is shown next (the view). Off: every frame.
    bool DropLateFrames = false;
    // Set before Connect, for measurements: the receive buffer of every connection in place of
    // the stream's own choice (0: the system's), and whether the stream jumps to live.
    std::optional<int> FixedReceiveBuffer;
    bool JumpToLive = true;
    TNotifyEvent OnConnected;
    TNotifyEvent OnDisconnected;
    TNotifyEvent OnTimeOut;
    TMJPEGMessageEvent OnError;
    TMJPEGMessageEvent OnMessage;
    // The line a view shows while it has no picture (CameraStatusLine), each time it changes:
    // at Connect, and as the worker's frames, states and link events come. Empty while
    // pictures come.
    TMJPEGMessageEvent OnStatus;
    QString Status() const { return FStatus.Text(); }
    // The line is about the picture on show (it is late), not about a missing one.
    bool StatusOverPicture() const { return FStatus.OverPicture(); }

    // The worker's reports, run on the UI thread while it waits.
    void ThreadFrame(pMStream Stream);
    void ThreadState(int State);
    void ThreadMessage(bool Error, const QString& Msg);
    void ThreadTerminate(TMJPEGDecoderThread* Sender);
    void ThreadLink(const StreamLinkEvent& Event);

    // The current worker, or empty; a restart is pending while Connecting.
    const std::shared_ptr<TMJPEGDecoderThread>& Thread() const { return FThread; }
    bool Connecting() const { return FConnecting; }
    bool RestartTimerEnabled() const;

private:
    TMJPEGDecoder();
    void StartThread();
    void ConnectTimerTimer(QObject* Sender);
    // Runs change (on the status line), then tells OnStatus when the line's text has changed.
    template <class Change>
    void UpdateStatus(Change change);

    QString FURL;
    QString FUser;
    QString FPass;
    std::shared_ptr<TMJPEGDecoderThread> FThread;
    TTimer* ConnectTimer;
    bool FConnecting = false;
    CameraStatusLine FStatus;
};
