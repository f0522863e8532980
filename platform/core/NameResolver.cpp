#include "platform/core/NameResolver.h"

#include "platform/core/NativeSocket.h"

#include <condition_variable>
#include <thread>

// One look-up, shared by the helper thread and the waiting caller; whichever lets go last frees
// it, so a caller that gives up never waits for the helper.
struct NameResolver::Lookup {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Finished = false;
    bool Cancelled = false;
    int Error = 0;
    addrinfo* Addresses = nullptr;

    ~Lookup()
    {
        if (Addresses)
            ::freeaddrinfo(Addresses);
    }
};

NameResolver::NameResolver() = default;
NameResolver::~NameResolver() = default;

NameResolver::Result NameResolver::Resolve(const QString& host, std::uint16_t port, Clock::time_point deadline)
{
    const QByteArray node = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;

    auto lookup = std::make_shared<Lookup>();
    {
        std::lock_guard lock(FMutex);
        if (FCancelled)
            return {Outcome::Cancelled, nullptr, QString()};
        // Registered before the helper starts, so that a Cancel from now on finds it.
        FLookup = lookup;
    }
    const auto unregister = [this] {
        std::lock_guard lock(FMutex);
        FLookup.reset();
    };
    const auto found = [&lookup] {
        return Result{Outcome::Found, std::shared_ptr<const addrinfo>(lookup, lookup->Addresses), QString()};
    };

    // A numeric address needs no resolver: take it at once.
    addrinfo numericHints = hints;
    numericHints.ai_flags |= AI_NUMERICHOST;
    if (::getaddrinfo(node.constData(), service.constData(), &numericHints, &lookup->Addresses) == 0) {
        unregister();
        return found();
    }
    lookup->Addresses = nullptr;

    std::thread([lookup, node, service, hints] {
        addrinfo* addresses = nullptr;
        const int error = ::getaddrinfo(node.constData(), service.constData(), &hints, &addresses);
        {
            std::lock_guard lock(lookup->Mutex);
            lookup->Addresses = addresses;
            lookup->Error = error;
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
        return {Outcome::Cancelled, nullptr, QString()};
    if (!finished)
        return {Outcome::TimedOut, nullptr, QString()};
    // The helper wrote its last before Finished, which the wait saw under the lock.
    if (lookup->Error != 0 || !lookup->Addresses)
        return {Outcome::NotFound, nullptr, NativeSocket::ResolveErrorText(lookup->Error)};
    return found();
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
