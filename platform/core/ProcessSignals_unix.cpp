/*
 * Turns SIGTERM and SIGINT into a raise of one process-wide wake signal, which the handler reaches
 * through an atomic pointer, and can have SIGPIPE ignored.
 */
#include "platform/core/ProcessSignals.h"

#include "platform/core/WakeSignal.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<WakeSignal*> QuitWake{nullptr};
static_assert(std::atomic<WakeSignal*>::is_always_lock_free, "read in a signal handler");

void OnQuitSignal(int)
{
    if (WakeSignal* wake = QuitWake.load())
        wake->Raise(); // safe in a signal handler
}

} // namespace

void RaiseOnQuitSignals(WakeSignal& wake, QuitSignalsCaught caught)
{
    // Set before the handlers are installed, so that the first signal already finds its target.
    QuitWake = &wake;
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | (caught == QuitSignalsCaught::FirstOnly ? SA_RESETHAND : 0);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void IgnoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}
