// The wake signal of Windows: a flag and a manual-reset event, which the system's waits and a Qt
// event notifier watch for being set.
#include "platform/core/WakeSignal.h"

#include "platform/core/Exception.h"
#include "platform/core/SystemError.h"

#include "platform/core/Windows_p.h"

#include <QWinEventNotifier>
#include <algorithm>

namespace {

HANDLE Event(const std::intptr_t (&handles)[2])
{
    return reinterpret_cast<HANDLE>(handles[0]);
}

} // namespace

WakeSignal::WakeSignal()
{
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        const DWORD code = ::GetLastError();
        throw Exception(QStringLiteral("Cannot create a wake event: %1 (%2)").arg(SystemErrorText(int(code))).arg(code));
    }
    FHandles[0] = reinterpret_cast<std::intptr_t>(event);
}

WakeSignal::~WakeSignal()
{
    ::CloseHandle(Event(FHandles));
}

void WakeSignal::Raise() noexcept
{
    FRaised = true;
    ::SetEvent(Event(FHandles));
}

void WakeSignal::Drain() noexcept
{
    // The flag first: a Raise from now on leaves the event set, or the flag up, or both.
    FRaised = false;
    ::ResetEvent(Event(FHandles));
}

bool WakeSignal::SleepUntil(Clock::time_point deadline) const
{
    while (!Raised()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        // The event set while the flag is down: a raise that a drain is taking.
        const DWORD ms = DWORD(std::min<std::chrono::milliseconds::rep>(left.count(), 24 * 3600 * 1000));
        if (::WaitForSingleObject(Event(FHandles), ms) == WAIT_OBJECT_0)
            return false;
    }
    return !Raised();
}

std::intptr_t WakeSignal::WaitHandle() const
{
    return FHandles[0];
}

void WakeSignal::Watch(QObject* parent, std::function<void()> onRaised) const
{
    auto* notifier = new QWinEventNotifier(Event(FHandles), parent);
    QObject::connect(notifier, &QWinEventNotifier::activated, notifier, [call = std::move(onRaised)] { call(); });
}
