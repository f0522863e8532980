#pragma once
// The OS socket layer's own header: the system's socket headers, and the way into the socket
// handle and the address that only the layer's files take. Nothing outside NativeSocket*.cpp
// includes it.
#ifdef _WIN32
#include "platform/core/Windows_p.h"
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "platform/core/NativeSocket.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace NativeSocket {

#ifdef _WIN32
using SystemSocket = SOCKET;
using AddressLength = int;
#else
using SystemSocket = int;
using AddressLength = socklen_t;
#endif

struct SystemAccess {
    static SystemSocket Get(const SocketHandle& s) { return static_cast<SystemSocket>(s.FNative); }
    // Takes ownership of what the system gave; an invalid socket makes a closed handle.
    static SocketHandle Adopt(SystemSocket s)
    {
        SocketHandle handle;
        handle.FNative = std::intptr_t(s);
        return handle;
    }
    // Forgets the socket without closing it (the caller closes it).
    static SystemSocket Release(SocketHandle& s)
    {
        return static_cast<SystemSocket>(std::exchange(s.FNative, SocketHandle::Closed));
    }

    static const sockaddr* Get(const Address& a) { return reinterpret_cast<const sockaddr*>(a.FBytes.data()); }
    static AddressLength Length(const Address& a) { return AddressLength(a.FLength); }
    static Address Make(const void* address, std::size_t length)
    {
        Address made;
        length = std::min(length, made.FBytes.size());
        std::memcpy(made.FBytes.data(), address, length);
        made.FLength = int(length);
        return made;
    }
};
static_assert(sizeof(sockaddr_storage) <= 128, "an Address holds any of the system's addresses");

// The system's codes for what the layer tells apart (two names may share one code).
struct ErrorCodes {
    int WouldBlock[2];     // the call would have to wait
    int Interrupted;       // a signal cut the call short
    int ConnectStarted[2]; // a non-blocking connect has begun and goes on
    int TimedOut;
    int Refused;
    int Unreachable[2]; // the network, the host
    int Reset;
};
extern const ErrorCodes Codes; // the system file's

// Why a name look-up (getaddrinfo) failed, in the resolver's own words (the system file's).
QString ResolverText(int code);

#ifdef _WIN32
constexpr int PeekFlags = MSG_PEEK; // no MSG_DONTWAIT in Winsock; a readable socket does not block
#else
constexpr int PeekFlags = MSG_PEEK | MSG_DONTWAIT;
#endif

// What is left until the deadline, in whole milliseconds rounded up (so that a wait never ends
// early), within what the system's calls take.
inline std::chrono::milliseconds Left(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(0), std::chrono::hours(24));
}

// The system's level and name of an option that takes a whole number.
struct OptionName {
    int Level;
    int Name;
};
inline OptionName SystemOption(Option option)
{
    switch (option) {
    case Option::NoDelay:
        return {IPPROTO_TCP, TCP_NODELAY};
    case Option::SendBuffer:
        return {SOL_SOCKET, SO_SNDBUF};
    case Option::ReceiveBuffer:
        return {SOL_SOCKET, SO_RCVBUF};
    case Option::ReuseAddress:
        break;
    }
    return {SOL_SOCKET, SO_REUSEADDR};
}

} // namespace NativeSocket
