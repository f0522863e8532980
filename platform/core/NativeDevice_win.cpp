// No device node to watch on Windows (a game pad's path names a HID device, not something the
// event loop can wait on): the caller polls.
#include "platform/core/NativeDevice.h"

#include <QSocketNotifier>

std::intptr_t NativeDevice::OpenNode(const char*)
{
    return -1;
}

NativeDevice::NativeDevice(std::intptr_t descriptor) : FDescriptor(descriptor) {}

NativeDevice::~NativeDevice() = default;

void NativeDevice::Watch(std::function<void()>) {}

void NativeDevice::Listen(bool) {}

bool NativeDevice::Listening() const
{
    return false;
}

NativeDevice::Drained NativeDevice::Drain()
{
    return Drained::Closed;
}
