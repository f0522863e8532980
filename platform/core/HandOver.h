#pragma once
// The blocking hand-over from a worker thread to the UI thread: the worker posts a call to the
// UI thread's event loop and waits until the call has run there. Calls of one hand-over run one
// at a time and in order, since the worker issues the next only after the last has returned.
//
// It can be cancelled. A plain blocking queued call deadlocks as soon as the UI thread waits
// for the worker or has left its event loop (at process exit). Cancel() drops the pending call
// and every later one and wakes the waiting worker, so the UI thread may then join it.
#include "platform/core/Exception.h"

#include <functional>
#include <memory>
#include <thread>

// Thrown in the worker when its hand-over was cancelled before the call could run.
class EHandOverCancelled : public Exception {
public:
    EHandOverCancelled();
};

// Any thread: queues a call to run on the UI thread (the thread that created the first
// HandOver), after the calls queued before it. Returns false when no UI thread is there to run
// it (no application, or it has gone).
bool PostToUiThread(std::function<void()> call);

class HandOver {
public:
    // Create it on the UI thread, while the application object exists.
    HandOver();
    ~HandOver();
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // Worker thread: runs call on the UI thread and waits until it has returned. An exception
    // that escapes call is thrown again here. Throws EHandOverCancelled when the hand-over is
    // cancelled before the call starts, or was cancelled already. Called on the thread that
    // created the hand-over (the UI thread) it runs the call at once.
    void Run(const std::function<void()>& call);

    // Any thread: drops a pending call and all later ones and wakes the waiting worker. A call
    // that is running on the UI thread at that moment runs to its end first.
    void Cancel();
    bool Cancelled() const;

    // True while a call of this hand-over is running on the UI thread.
    bool Running() const;

private:
    struct Channel;
    std::shared_ptr<Channel> FChannel;
    std::thread::id FOwnerThread;
};
