/*
 * Writes a line to stdout or stderr under one mutex shared by both streams.
 */
#include "platform/console/Console.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex ConsoleMutex;

void Write(std::FILE* out, const QString& line)
{
    // Encoded before locking, with its line end in the same write.
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    const std::lock_guard lock(ConsoleMutex);
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), out);
    std::fflush(out);
}

} // namespace

void PrintLine(const QString& line)
{
    Write(stdout, line);
}

void PrintError(const QString& line)
{
    Write(stderr, line);
}
