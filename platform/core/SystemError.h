#pragma once
// The operating system's own text for an error code.
#include <QString>

// The text for errno (on Windows: a Windows Sockets or system error code), with trailing
// blanks, line breaks and periods removed. Safe to call from any thread.
QString SystemErrorText(int code);
