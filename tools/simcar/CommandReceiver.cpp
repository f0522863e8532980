#include "tools/simcar/CommandReceiver.h"

#include "platform/console/Console.h"
#include "tools/simcar/RecordSplitter.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simcar {

CommandReceiver::CommandReceiver(const QString& address, std::uint16_t port, const QString& rawPath,
                                 const StopSignal& stop, RecordSink sink)
    : FListener(address, port), FStop(stop), FSink(std::move(sink))
{
    if (rawPath.isEmpty())
        return;
    FRaw = std::fopen(QFile::encodeName(rawPath).constData(), "ab");
    if (!FRaw)
        throw NetError(QStringLiteral("cannot open %1: %2").arg(rawPath, QString::fromLocal8Bit(std::strerror(errno))).toStdString());
}

CommandReceiver::~CommandReceiver()
{
    Join();
    if (FRaw)
        std::fclose(FRaw);
}

void CommandReceiver::Start()
{
    FThread = std::thread([this] { Run(); });
}

void CommandReceiver::Join()
{
    if (FThread.joinable())
        FThread.join();
}

void CommandReceiver::Run()
{
    for (;;) {
        const int fd = FListener.Accept(FStop);
        if (fd < 0)
            return;
        Serve(fd);
        ::close(fd);
    }
}

void CommandReceiver::Serve(int fd)
{
    PrintLine(QStringLiteral("command: connected"));
    RecordSplitter splitter;
    std::size_t records = 0;
    char buffer[4096];
    for (;;) {
        const WaitResult wait = WaitFor(fd, POLLIN, IdleLook, FStop);
        if (wait == WaitResult::Stopped)
            break;
        if (wait == WaitResult::TimedOut) {
            // A controller that lost its link behind a wall gives its connection up with a reset
            // the car may never hear, and comes back on a new one: a quiet connection gives way
            // to a newer one, so the car hears the stop that comes first on it.
            if (FListener.HasWaiting()) {
                PrintLine(QStringLiteral("command: a newer connection takes over"));
                break;
            }
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (FRaw) {
            std::fwrite(buffer, 1, std::size_t(n), FRaw);
            std::fflush(FRaw);
        }
        for (const PackBytes& record : splitter.Feed(buffer, std::size_t(n))) {
            ++records;
            if (FSink)
                FSink(record);
            if (!FRaw)
                PrintLine(FormatRecord(record));
        }
    }
    if (splitter.Pending() > 0)
        PrintLine(QStringLiteral("short record: %1 bytes").arg(splitter.Pending()));
    PrintLine(QStringLiteral("command: closed after %1 records").arg(records));
}

} // namespace simcar
