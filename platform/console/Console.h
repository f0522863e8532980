#pragma once
// A program's console: whole lines to stdout and stderr, one writer at a time and flushed at
// once, so that someone (or a test) reading through a pipe sees every line when it is printed,
// and lines printed by two threads never run into each other.
#include <QString>

void PrintLine(const QString& line);
void PrintError(const QString& line);
