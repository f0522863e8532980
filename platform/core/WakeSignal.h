#pragma once
// A signal that one thread raises to wake another out of a wait: a blocking socket wait
// (NativeSocket::Wait), a sleep, a poll of the system's own, or the Qt event loop. A self-pipe
// on POSIX systems (WakeSignal_unix.cpp), an event on Windows (WakeSignal_win.cpp).
//
// It stays raised until drained: a signal raised for good (a stop) wakes every later wait at
// once; one drained by the side that waits (a queue's "something new") wakes it once per batch.
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

class QObject;

class WakeSignal {
public:
    using Clock = std::chrono::steady_clock;

    // Throws Exception when the system has no pipe (or event) left to give.
    WakeSignal();
    ~WakeSignal();
    // Neither copied nor moved: waits hold on to it.
    Q_DISABLE_COPY_MOVE(WakeSignal)

    // Any thread, and a signal handler (it only stores a lock-free flag and writes one byte,
    // and leaves errno as it was): raises the signal.
    void Raise() noexcept;
    bool Raised() const noexcept { return FRaised.load(); }
    // The side that waits: lowers the signal. A Raise that comes after it wakes the next wait.
    void Drain() noexcept;

    // Waits until the deadline unless raised first; false when raised.
    bool SleepUntil(Clock::time_point deadline) const;

    // What the system's waits watch to see the signal raised: on POSIX systems the pipe's read
    // end, readable while raised; on Windows the event's handle, set while raised.
    std::intptr_t WaitHandle() const;

    // Runs onRaised on parent's thread, from its event loop, whenever the signal is raised; the
    // call should Drain the signal, or it runs again. The watcher is a child of parent.
    void Watch(QObject* parent, std::function<void()> onRaised) const;

private:
    std::atomic<bool> FRaised{false};
    static_assert(std::atomic<bool>::is_always_lock_free, "Raise must be safe in a signal handler");
    std::intptr_t FHandles[2] = {-1, -1}; // POSIX: the pipe's read and write ends; Windows: the event
};
