#pragma once
// What this process holds, read from /proc: resident memory, open descriptors, threads.
#include <QtGlobal>

// Resident memory (VmRSS) in KiB; -1 when it cannot be read.
qint64 ResidentKiB();

// Open file descriptors.
int OpenDescriptors();

// Threads, leaving out Qt's pool threads ("Thread (pooled)"), which Qt starts for its own work
// and lets expire after half a minute of idleness.
int OwnThreads();
