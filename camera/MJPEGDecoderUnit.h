#pragma once
// The UI-thread front of the camera stream: owns at most one worker at a time, turns its reports
// into events, and restarts it (once a second until the old worker has ended) on a new Connect.
#include "camera/MJPEGDecoderTypes.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class TTimer;
class TMJPEGDecoderThread;

using TMJPEGFrameEvent = std::function<void(QObject* Sender, pMStream Frame)>;
using TMJPEGMessageEvent = std::function<void(QObject* Sender, const QString& Msg)>;
using TNotifyEvent = std::function<void(QObject* Sender)>;

class TMJPEGDecoder : public QObject, public std::enable_shared_from_this<TMJPEGDecoder> {
    Q_OBJECT
public:
    // Decoders are shared: each worker holds one reference to its decoder until its end
    // notification has run, so a decoder the view lets go of lives exactly that long.
    static std::shared_ptr<TMJPEGDecoder> Create();
    ~TMJPEGDecoder() override;

    void Connect(const QString& URL, const QString& User, const QString& Pass);
    void Disconnect();

    TMJPEGFrameEvent OnFrame;
    TNotifyEvent OnConnected;
    TNotifyEvent OnDisconnected;
    TNotifyEvent OnTimeOut;
    TMJPEGMessageEvent OnError;
    TMJPEGMessageEvent OnMessage;

private:
    TMJPEGDecoder();
};
