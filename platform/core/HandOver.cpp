#include "platform/core/HandOver.h"

#include <QCoreApplication>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <QMetaObject>
#else
#include <QSocketNotifier>
#include <fcntl.h>
#include <unistd.h>
#endif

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
// under one std::mutex; the UI thread is only woken through a pipe (POSIX) that its event loop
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
#ifdef _WIN32
        FWaker = app;
#else
        if (FPipe[0] < 0) {
            if (::pipe(FPipe) != 0)
                return;
            for (const int fd : FPipe) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
            }
        }
        auto* notifier = new QSocketNotifier(FPipe[0], QSocketNotifier::Read, app);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { Drain(); });
        FWaker = notifier;
#endif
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
#ifdef _WIN32
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { Drain(); }, Qt::QueuedConnection);
#else
        const char byte = 0;
        (void)!::write(FPipe[1], &byte, 1); // a full pipe has a wake-up pending already
#endif
        return true;
    }

private:
    ~UiQueue() = default;

    // UI thread: runs the queued calls one by one, in order. A call that runs a nested event
    // loop lets the nested drain go on with the calls after it.
    void Drain()
    {
#ifndef _WIN32
        char bytes[256];
        while (::read(FPipe[0], bytes, sizeof bytes) > 0) {
        }
#endif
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
    QPointer<QObject> FWaker; // UI thread only
    int FPipe[2] = {-1, -1};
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
