#include "platform/core/NameResolver.h"

#include <condition_variable>
#include <thread>

// One look-up, shared by the helper thread and the waiting caller; whichever lets go last frees
// it, so a caller that gives up never waits for the helper.
struct NameResolver::Lookup {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Finished = false;
    bool Cancelled = false;
    NativeSocket::Resolution Found;
};

NameResolver::NameResolver() = default;
NameResolver::~NameResolver() = default;

NameResolver::Result NameResolver::Resolve(const QString& host, std::uint16_t port, Clock::time_point deadline)
{
    const QByteArray node = host.toUtf8();

    auto lookup = std::make_shared<Lookup>();
    {
        std::lock_guard lock(FMutex);
        if (FCancelled)
            return {Outcome::Cancelled, {}, 0, QString()};
        // Registered before the helper starts, so that a Cancel from now on finds it.
        FLookup = lookup;
    }
    const auto unregister = [this] {
        std::lock_guard lock(FMutex);
        FLookup.reset();
    };
    // A numeric address needs no resolver: take it at once.
    if (NativeSocket::Resolution numeric = NativeSocket::Resolve(node, port, true); !numeric.Addresses.empty()) {
        unregister();
        return {Outcome::Found, std::move(numeric.Addresses), 0, QString()};
    }

    std::thread([lookup, node, port] {
        NativeSocket::Resolution found = NativeSocket::Resolve(node, port, false);
        {
            std::lock_guard lock(lookup->Mutex);
            lookup->Found = std::move(found);
            lookup->Finished = true;
        }
        lookup->Changed.notify_all();
    }).detach();

    bool finished;
    bool cancelled;
    {
        std::unique_lock lock(lookup->Mutex);
        lookup->Changed.wait_until(lock, deadline, [&] { return lookup->Finished || lookup->Cancelled; });
        finished = lookup->Finished;
        cancelled = lookup->Cancelled;
    }
    unregister();
    if (cancelled)
        return {Outcome::Cancelled, {}, 0, QString()};
    if (!finished)
        return {Outcome::TimedOut, {}, 0, QString()};
    // The helper wrote its last before Finished, which the wait saw under the lock.
    NativeSocket::Resolution& found = lookup->Found;
    if (found.Addresses.empty())
        return {Outcome::NotFound, {}, found.Code, found.Failure};
    return {Outcome::Found, std::move(found.Addresses), 0, QString()};
}

void NameResolver::Cancel()
{
    std::shared_ptr<Lookup> lookup;
    {
        std::lock_guard lock(FMutex);
        FCancelled = true;
        lookup = FLookup;
    }
    if (!lookup)
        return;
    {
        std::lock_guard lock(lookup->Mutex);
        lookup->Cancelled = true;
    }
    lookup->Changed.notify_all();
}
