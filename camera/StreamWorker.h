#pragma once
// What the list of live workers (StreamWorkerList) asks of a worker it runs. A worker knows
// nothing of the list: its owner hands it to the list to start it, and the list runs its thread
// and releases it.

class StreamWorker {
public:
    virtual ~StreamWorker() = default;
    // UI thread, right before the thread runs: the worker is active from here on, so that a stop
    // asked for right after the start is not lost.
    virtual void Starting() = 0;
    // The worker's own thread, from its start to its end.
    virtual void ThreadProc() = 0;
    // Any thread: hand-overs are cancelled, a stop is requested and blocking calls are woken.
    virtual void Cancel() = 0;
    // Whether a hand-over to the UI thread is running (its callback may be below the caller).
    virtual bool HandingOver() const = 0;
    // UI thread, once the thread has ended: the worker's callbacks are let go.
    virtual void ReleaseCallbacks() = 0;
};
