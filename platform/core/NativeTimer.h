#pragma once
// A periodic timer of the system's that wakes the Qt event loop on time. Qt's own timers wake it
// on whole milliseconds, rounded up: up to a millisecond late at every tick. Where the system has
// a timer descriptor (Linux: NativeTimer_linux.cpp) it does better; elsewhere there is none
// (NativeTimer_other.cpp) and the caller keeps to a QTimer.
#include <functional>
#include <memory>

class QSocketNotifier;

class NativeTimer {
public:
    // Create it on the thread whose event loop runs the ticks.
    NativeTimer();
    ~NativeTimer();
    NativeTimer(const NativeTimer&) = delete;
    NativeTimer& operator=(const NativeTimer&) = delete;

    // Whether the system gave a timer; without one the calls below do nothing.
    bool IsValid() const;
    // Runs onTick from the event loop when ticks are due; it should take them (TakeTicks).
    void Watch(std::function<void()> onTick);
    // Ticks every interval ms from now (0: as soon as the loop runs, and again at every turn).
    void Arm(int intervalMs);
    // Stops the ticks; a tick already due is dropped.
    void Disarm();
    // Takes the ticks due (the ones missed while the loop was busy count as one): false when
    // none was due, as after a Disarm that came between the wake-up and its handling.
    bool TakeTicks();

private:
    int FFd = -1;
    std::unique_ptr<QSocketNotifier> FNotifier; // goes before the descriptor it watches
};
