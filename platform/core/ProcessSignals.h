#pragma once
// What the system's signals do to the process: the requests to end it (SIGTERM from a session
// that ends, SIGINT from Ctrl+C in a terminal) turned into a raised wake signal, which the event
// loop can watch and answer like a closed window; and writes to a reader that has gone. POSIX
// systems only; Windows has no such signals, and nothing is done there.
class WakeSignal;

enum class QuitSignalsCaught {
    Always,   // every SIGTERM and SIGINT raises the wake signal
    FirstOnly // the first of each; a second one ends the process as if none were caught
};

// From now on SIGTERM and SIGINT raise wake (and are otherwise ignored), for the rest of the
// process's life: wake must live as long. Calls interrupted by them go on (SA_RESTART).
void RaiseOnQuitSignals(WakeSignal& wake, QuitSignalsCaught caught = QuitSignalsCaught::Always);

// From now on a write to a pipe or socket whose reader has gone fails with an error instead of
// ending the process (SIGPIPE ignored).
void IgnoreBrokenPipes();
