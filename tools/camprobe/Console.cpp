/*
 * Both printers share one helper, which converts the line to the local 8-bit encoding; they differ
 * only in the stream.
 */
#include "tools/camprobe/Console.h"

#include <cstdio>

namespace {

void WriteFlushed(std::FILE* out, const QString& line)
{
    const QByteArray text = line.toLocal8Bit();
    std::fputs(text.constData(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

} // namespace

void PrintLine(const QString& line)
{
    WriteFlushed(stdout, line);
}

void PrintError(const QString& line)
{
    WriteFlushed(stderr, line);
}
