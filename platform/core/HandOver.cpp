#include "platform/core/HandOver.h"

#include "platform/core/WakeSignal.h"

#include <QCoreApplication>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

enum class CallState { Pending, Running, Done, Dropped };

// One posted call. The worker's function is referred to, not copied: the worker waits until the
// call is Done, or marks it Dropped before it leaves, after which the UI side never touches it.
struct Call {
    const std::function<void()>* Function = nullptr;
    CallState State = CallState::Pending;
    std::exception_ptr Error;
};

// Calls queued for the UI thread. Everything a worker hands over travels through this queue
// under one std::mutex; the UI thread is only woken through a wake signal that its event loop
// watches. So the hand-off needs nothing from Qt's cross-thread event posting, and its ordering
// is plain to see (also for ThreadSanitizer, which cannot see inside Qt's own locks).
class UiQueue {
public:
    static UiQueue& Instance()
    {
        static UiQueue queue;
        return queue;
    }

    // UI thread: connects the queue to the application's event loop (once per application).
    void Attach()
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || FWaker)
            return;
        if (!FWake) {
            try {
                FWake = std::make_unique<WakeSignal>();
            } catch (const Exception&) {
                return; // no pipe left: nothing can be handed over, and Post says so
            }
        }
        // The watcher lives with the application: when that goes, the queue takes no more calls.
        FWaker = new QObject(app);
        FWake->Watch(FWaker, [this] { Drain(); });
        QObject::connect(FWaker, &QObject::destroyed, [this] {
            std::lock_guard lock(FMutex);
            FAttached = false;
        });
        std::lock_guard lock(FMutex);
        FAttached = true;
    }

    bool Post(std::function<void()> call)
    {
        {
            std::lock_guard lock(FMutex);
            if (!FAttached)
                return false;
            FCalls.push_back(std::move(call));
        }
        FWake->Raise();
        return true;
    }

private:
    ~UiQueue() = default;

    // UI thread: runs the queued calls one by one, in order. A call that runs a nested event
    // loop lets the nested drain go on with the calls after it.
    void Drain()
    {
        // Lowered before the queue is read: a call posted from now on raises it again.
        FWake->Drain();
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard lock(FMutex);
                if (FCalls.empty())
                    return;
                call = std::move(FCalls.front());
                FCalls.pop_front();
            }
            try {
                call();
            } catch (...) {
                // The calls catch their own failures; nothing may reach the event loop.
            }
        }
    }

    std::mutex FMutex;
    std::deque<std::function<void()>> FCalls;
    bool FAttached = false;
    QPointer<QObject> FWaker; // UI thread only: the application's child that watches FWake
    std::unique_ptr<WakeSignal> FWake; // made once, on the UI thread, before the first Post
};

} // namespace

bool PostToUiThread(std::function<void()> call)
{
    return UiQueue::Instance().Post(std::move(call));
}

EHandOverCancelled::EHandOverCancelled() : Exception(QStringLiteral("Hand-over cancelled")) {}

struct HandOver::Channel {
    mutable std::mutex Mutex;
    std::condition_variable Woken;
    bool Cancelled = false;
    bool Running = false;

    // On the UI thread: runs the call unless it was dropped or the hand-over was cancelled.
    void Perform(const std::shared_ptr<Call>& call)
    {
        {
            std::lock_guard lock(Mutex);
            if (Cancelled || call->State != CallState::Pending)
                return;
            call->State = CallState::Running;
            Running = true;
        }
        std::exception_ptr error;
        try {
            (*call->Function)();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(Mutex);
            call->Error = std::move(error);
            call->State = CallState::Done;
            Running = false;
        }
        Woken.notify_all();
    }
};

HandOver::HandOver() : FChannel(std::make_shared<Channel>()), FOwnerThread(std::this_thread::get_id())
{
    UiQueue::Instance().Attach();
}

HandOver::~HandOver()
{
    Cancel();
}

void HandOver::Run(const std::function<void()>& call)
{
    if (std::this_thread::get_id() == FOwnerThread) {
        if (Cancelled())
            throw EHandOverCancelled();
        call();
        return;
    }
    auto posted = std::make_shared<Call>();
    posted->Function = &call;
    {
        std::lock_guard lock(FChannel->Mutex);
        if (FChannel->Cancelled)
            throw EHandOverCancelled();
    }
    // The queued call holds the channel, not the hand-over: it may outlive the worker when the
    // call is dropped.
    if (!PostToUiThread([channel = FChannel, posted] { channel->Perform(posted); }))
        throw EHandOverCancelled(); // no UI thread left to run it

    std::unique_lock lock(FChannel->Mutex);
    FChannel->Woken.wait(lock, [&] {
        return posted->State == CallState::Done || (posted->State == CallState::Pending && FChannel->Cancelled);
    });
    if (posted->State != CallState::Done) {
        posted->State = CallState::Dropped;
        throw EHandOverCancelled();
    }
    if (posted->Error)
        std::rethrow_exception(posted->Error);
}

void HandOver::Cancel()
{
    {
        std::lock_guard lock(FChannel->Mutex);
        FChannel->Cancelled = true;
    }
    FChannel->Woken.notify_all();
}

bool HandOver::Cancelled() const
{
    std::lock_guard lock(FChannel->Mutex);
    return FChannel->Cancelled;
}

bool HandOver::Running() const
{
    std::lock_guard lock(FChannel->Mutex);
    return FChannel->Running;
}
