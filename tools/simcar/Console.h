#pragma once
// Whole lines to stdout and stderr, one writer at a time and flushed at once, so a test that
// reads the output through a pipe sees every line as soon as it is printed.
#include <QString>

namespace simcar {

void PrintLine(const QString& line);
void PrintError(const QString& line);

} // namespace simcar
