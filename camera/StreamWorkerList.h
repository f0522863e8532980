#pragma once
// Every stream worker from its start until it is released: the list owns each worker's thread.
// When a worker has ended and its end notification has run, the UI thread joins the thread
// (it has nothing left to do) and releases the worker, on the thread that made it. At process
// exit the list cancels, stops and joins whatever is left, so no worker outlives the
// application.
#include "camera/StreamWorker.h"

#include <QtGlobal>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class StreamWorkerList {
public:
    static StreamWorkerList& Instance();
    ~StreamWorkerList();
    StreamWorkerList(const StreamWorkerList&) = delete;
    StreamWorkerList& operator=(const StreamWorkerList&) = delete;

    // UI thread: the worker is made active and its thread runs; the list holds the worker until
    // it is released.
    void Start(std::shared_ptr<StreamWorker> worker);
    // Workers started and not yet released.
    int Count();
    // UI thread: cancels every worker's hand-overs, stops and wakes it, joins and releases it.
    // A worker whose callback is running below the caller is left for a later call.
    void StopAll();

private:
    StreamWorkerList() = default;

    struct Entry {
        quint64 Id = 0;
        std::shared_ptr<StreamWorker> Worker;
        std::thread Thread;
    };

    static void AtApplicationEnd();
    void Ended(quint64 id);
    void Reap(quint64 id);

    std::mutex FMutex;
    std::vector<Entry> FEntries;
    quint64 FLastId = 0;
    bool FHooked = false;
};

// UI thread: StreamWorkerList::Start, for a worker made and configured.
void StartStreamWorker(std::shared_ptr<StreamWorker> worker);

// The number of workers started and not yet released; for tests.
int LiveStreamWorkers();

// UI thread, at process exit: StreamWorkerList::StopAll. Runs by itself when the application
// object is destroyed.
void StopStreamWorkers();
