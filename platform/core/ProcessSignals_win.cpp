#include "platform/core/ProcessSignals.h"

void RaiseOnQuitSignals(WakeSignal&, QuitSignalsCaught)
{
    // Windows asks a window to end through its close event and a console program through the
    // console's control handler, not through these signals: nothing is caught.
}

void IgnoreBrokenPipes()
{
    // Windows raises no signal for a write to a reader that has gone.
}
