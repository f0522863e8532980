#pragma once
// A UI-thread timer that fires every Interval ms while enabled. Unlike QTimer::start(), enabling
// a timer that is already enabled does not restart its interval: the pacing of stick records
// relies on a burst of moves not pushing the pending send further and further away.
#include "platform/core/NativeTimer.h"

#include <QObject>
#include <QTimer>
#include <functional>

class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* owner = nullptr);
    ~TTimer() override;
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    int Interval() const { return FInterval; }
    void SetInterval(int milliseconds);

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);

    // Runs on the UI thread at every tick; exceptions go to the error report.
    std::function<void(QObject* sender)> OnTimer;

private:
    void Start();
    void Stop();
    void Tick();

    int FInterval = 1000;
    bool FEnabled = false;
    // Qt's own timers wake the event loop on whole milliseconds, rounded up: up to a millisecond
    // late at every tick. Where the system has a timer descriptor (Linux), it wakes the loop on
    // time; elsewhere QTimer does the work.
    NativeTimer FNative;
    QTimer FTimer;
};
