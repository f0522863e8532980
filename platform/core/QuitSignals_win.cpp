#include "platform/core/QuitSignals.h"

void RaiseOnQuitSignals(WakeSignal&, QuitSignalsCaught)
{
    // A window closed by the session gets its close event; nothing else asks a GUI process of
    // Windows to end.
}
