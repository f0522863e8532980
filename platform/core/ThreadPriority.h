#pragma once
// Scheduling of the program's own background threads.

// Lets the calling thread yield to the UI thread whenever both want a core: on Linux a higher
// nice value for this thread alone, on Windows a priority below normal. Best effort: a system
// that refuses leaves the thread as it was.
void LowerCurrentThreadPriority();
