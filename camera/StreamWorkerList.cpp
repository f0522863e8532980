#include "camera/StreamWorkerList.h"

#include "platform/core/HandOver.h"

#include <QCoreApplication>
#include <algorithm>

StreamWorkerList& StreamWorkerList::Instance()
{
    static StreamWorkerList list;
    return list;
}

StreamWorkerList::~StreamWorkerList()
{
    StopAll();
}

void StreamWorkerList::Start(std::shared_ptr<StreamWorker> worker)
{
    worker->Starting();
    std::lock_guard lock(FMutex);
    if (!FHooked && QCoreApplication::instance()) {
        qAddPostRoutine(&StreamWorkerList::AtApplicationEnd);
        FHooked = true;
    }
    StreamWorker* raw = worker.get();
    const quint64 id = ++FLastId;
    FEntries.push_back({id, std::move(worker), std::thread([raw, id] {
                            raw->ThreadProc();
                            Instance().Ended(id);
                        })});
}

int StreamWorkerList::Count()
{
    std::lock_guard lock(FMutex);
    return int(FEntries.size());
}

void StreamWorkerList::StopAll()
{
    std::vector<Entry> entries;
    {
        std::lock_guard lock(FMutex);
        entries.swap(FEntries);
    }
    for (Entry& e : entries)
        e.Worker->Cancel();
    std::vector<Entry> busy;
    for (Entry& e : entries) {
        // A worker whose callback is on the stack below us cannot end before we return.
        if (e.Worker->HandingOver()) {
            busy.push_back(std::move(e));
            continue;
        }
        e.Thread.join();
        e.Worker->ReleaseCallbacks();
        e.Worker.reset();
    }
    std::lock_guard lock(FMutex);
    for (Entry& e : busy)
        FEntries.push_back(std::move(e));
}

void StreamWorkerList::AtApplicationEnd()
{
    {
        std::lock_guard lock(Instance().FMutex);
        Instance().FHooked = false; // Qt forgets its post routines with the application
    }
    Instance().StopAll();
}

// The worker thread's last step.
void StreamWorkerList::Ended(quint64 id)
{
    {
        std::lock_guard lock(FMutex);
        if (std::none_of(FEntries.begin(), FEntries.end(), [id](const Entry& e) { return e.Id == id; }))
            return; // being stopped at exit: the stopper joins and releases it
    }
    PostToUiThread([id] { Instance().Reap(id); });
}

// UI thread: the worker has run its last step; release it here, where it was made.
void StreamWorkerList::Reap(quint64 id)
{
    Entry entry;
    {
        std::lock_guard lock(FMutex);
        const auto it = std::find_if(FEntries.begin(), FEntries.end(), [id](const Entry& e) { return e.Id == id; });
        if (it == FEntries.end())
            return; // stopped and released already
        entry = std::move(*it);
        FEntries.erase(it);
    }
    entry.Thread.join();
    entry.Worker->ReleaseCallbacks();
}

void StartStreamWorker(std::shared_ptr<StreamWorker> worker)
{
    StreamWorkerList::Instance().Start(std::move(worker));
}

int LiveStreamWorkers()
{
    return StreamWorkerList::Instance().Count();
}

void StopStreamWorkers()
{
    StreamWorkerList::Instance().StopAll();
}
