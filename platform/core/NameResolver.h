#pragma once
// Looks host names up for a connect that a stop from another thread must be able to end at once:
// the system's resolver cannot be interrupted, so a name is looked up on a helper thread, which
// the waiting caller can leave behind.
#include "platform/core/NativeSocket.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class NameResolver {
public:
    using Clock = std::chrono::steady_clock;

    enum class Outcome { Found, NotFound, TimedOut, Cancelled };
    struct Result {
        Outcome Status = Outcome::NotFound;
        // Found: the addresses, in the resolver's order.
        std::vector<NativeSocket::Address> Addresses;
        // NotFound: the resolver's code and reason.
        int Code = 0;
        QString Failure;
    };

    NameResolver();
    ~NameResolver();
    NameResolver(const NameResolver&) = delete;
    NameResolver& operator=(const NameResolver&) = delete;

    // The TCP addresses of host (a name, or a numeric IPv4 or IPv6 address, which needs no
    // helper thread) at port, waiting until deadline at the most.
    Result Resolve(const QString& host, std::uint16_t port, Clock::time_point deadline);

    // Any thread: ends the wait for a look-up in progress at once, and every later look-up fails
    // the same way (Cancelled).
    void Cancel();

private:
    struct Lookup;

    std::mutex FMutex;
    bool FCancelled = false;         // guarded by FMutex
    std::shared_ptr<Lookup> FLookup; // guarded by FMutex: the look-up being waited for
};
