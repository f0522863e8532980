#include "platform/pad/PadWake.h"

#include "platform/core/ErrorReport.h"

#include <QSocketNotifier>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
// A read takes this much at a time: a few dozen of the kernel's input events (24 bytes each on
// 64-bit Linux), whole events being all the device gives.
constexpr int DrainChunk = 1536;
} // namespace

int OpenPadDevice(const char* path)
{
#ifdef _WIN32
    // SDL's paths on Windows name HID devices, not descriptors a loop can watch: polled.
    (void)path;
    return -1;
#else
    if (!path || !*path)
        return -1;
    return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
}

PadWake::PadWake(int descriptor, QObject* owner) : QObject(owner), FDescriptor(descriptor)
{
    FNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] {
        if (OnReadable)
            RunGuarded([this] { OnReadable(); });
    });
}

PadWake::~PadWake()
{
    delete FNotifier; // before its descriptor goes
#ifndef _WIN32
    ::close(FDescriptor);
#endif
}

void PadWake::Listen(bool on)
{
    FNotifier->setEnabled(on);
}

bool PadWake::Listening() const
{
    return FNotifier->isEnabled();
}

PadWake::Drained PadWake::Drain()
{
#ifdef _WIN32
    return Drained::Closed;
#else
    char buffer[DrainChunk];
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(FDescriptor, buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return any ? Drained::Input : Drained::Nothing;
        // 0: the writing end is closed; ENODEV: the pad was unplugged; anything else: the
        // descriptor is of no more use, and would wake the loop for ever.
        return Drained::Closed;
    }
#endif
}
