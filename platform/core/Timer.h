#pragma once
// A UI-thread timer that fires every Interval ms while enabled. Unlike QTimer::start(), enabling
// a timer that is already enabled does not restart its interval: the pacing of stick records
// relies on a burst of moves not pushing the pending send further and further away.
#include <QObject>
#include <QTimer>
#include <functional>

class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* owner = nullptr);

    int Interval() const { return FTimer.interval(); }
    void SetInterval(int milliseconds);

    bool Enabled() const { return FTimer.isActive(); }
    void SetEnabled(bool enabled);

    // Runs on the UI thread at every tick; exceptions go to the error report.
    std::function<void(QObject* sender)> OnTimer;

private:
    QTimer FTimer;
};
