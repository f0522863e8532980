#pragma once
// The probe's output: whole lines, flushed at once, so that someone (or a test) reading through
// a pipe sees each state and message when it happens.
#include <QString>

void PrintLine(const QString& line);
void PrintError(const QString& line);
