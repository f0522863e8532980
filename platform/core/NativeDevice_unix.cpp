// A device node opened for reading without blocking, emptied by reads.
#include "platform/core/NativeDevice.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// A read takes this much at a time: dozens of the kernel's input events (24 bytes each on 64-bit
// Linux), whole events being all an input device gives.
constexpr int DrainChunk = 1536;
} // namespace

std::intptr_t NativeDevice::OpenNode(const char* path)
{
    if (!path || !*path)
        return -1;
    return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

NativeDevice::NativeDevice(std::intptr_t descriptor) : FDescriptor(descriptor) {}

NativeDevice::~NativeDevice()
{
    FNotifier.reset();
    if (FDescriptor >= 0)
        ::close(int(FDescriptor));
}

void NativeDevice::Watch(std::function<void()> onReadable)
{
    FNotifier = std::make_unique<QSocketNotifier>(FDescriptor, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, FNotifier.get(),
                     [call = std::move(onReadable)] { call(); });
}

void NativeDevice::Listen(bool on)
{
    if (FNotifier)
        FNotifier->setEnabled(on);
}

bool NativeDevice::Listening() const
{
    return FNotifier && FNotifier->isEnabled();
}

NativeDevice::Drained NativeDevice::Drain()
{
    char buffer[DrainChunk];
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(int(FDescriptor), buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return any ? Drained::Input : Drained::Nothing;
        // 0: the writing end is closed; ENODEV: the device was unplugged; anything else: the
        // descriptor is of no more use, and would wake the loop for ever.
        return Drained::Closed;
    }
}
