/*
 * Fixtures that replace process-wide state (environment, error reporter) and put it back on
 * destruction, plus a TCP receiver. The receiver's thread owns the accepted connection and appends
 * to a mutex-guarded buffer; the test steers it through atomics and a wake pipe. The waits run the
 * Qt event loop, so code under test living on the same thread keeps working meanwhile.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

TempHome::TempHome(bool createDocuments)
    : FOldHome(qgetenv("HOME")), FOldXdgConfig(qgetenv("XDG_CONFIG_HOME"))
{
    // Thrown before the environment is changed, as the destructor won't run to restore it.
    if (!FDir.isValid())
        throw std::runtime_error("no temporary folder");
    if (createDocuments)
        QDir(FDir.path()).mkpath(QStringLiteral("Documents"));
    qputenv("HOME", FDir.path().toLocal8Bit());
    // Qt looks for the documents folder in XDG_CONFIG_HOME/user-dirs.dirs first.
    qputenv("XDG_CONFIG_HOME", (FDir.path() + QStringLiteral("/.config")).toLocal8Bit());
}

TempHome::~TempHome()
{
    qputenv("HOME", FOldHome);
    // Null means the variable was unset, which differs from set but empty, so it is removed again.
    if (FOldXdgConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", FOldXdgConfig);
}

ErrorRecorder::ErrorRecorder()
{
    // The reporter captures this, and the previous one is kept for the destructor; nested
    // recorders must therefore go in reverse order.
    FPrevious = SetErrorReporter([this](const QString& text) { Messages.append(text); });
}

ErrorRecorder::~ErrorRecorder()
{
    SetErrorReporter(std::move(FPrevious));
}

RecordReceiver::RecordReceiver(std::uint16_t port)
{
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FListen, 8) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    if (::pipe(FWake) != 0)
        throw std::runtime_error("pipe");
    FThread = std::thread([this] { Run(); });
}

RecordReceiver::~RecordReceiver()
{
    FStop = true;
    const char c = 0;
    (void)!::write(FWake[1], &c, 1);
    FThread.join();
    ::close(FListen);
    ::close(FWake[0]);
    ::close(FWake[1]);
}

void RecordReceiver::Run()
{
    char buffer[4096];
    // Runs on the receiver's thread only. The exchange makes a repeated call harmless; lingering
    // for zero seconds makes close() send a reset instead of an orderly end.
    auto closeConnection = [this](bool abort) {
        const int conn = FConnection.exchange(-1);
        if (conn < 0)
            return;
        if (abort) {
            const linger hard{1, 0};
            ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(conn);
    };
    while (!FStop) {
        // Taking the request also clears it, which is what CloseConnection waits for. Without a
        // connection it is used up with no effect.
        if (const int request = FCloseRequest.exchange(0))
            closeConnection(request == 2);
        const int conn = FConnection;
        // Watches either the open connection or the listener, so a second client waits in the
        // backlog until the first is closed.
        pollfd fds[2] = {{FWake[0], POLLIN, 0}, {conn >= 0 ? conn : FListen, POLLIN, 0}};
        if (::poll(fds, 2, 100) <= 0)
            continue;
        if (fds[0].revents) {
            // Unlike a one-time stop signal, this pipe is reused, so it must be emptied or poll()
            // would keep returning at once. The flags are then read at the top of the loop.
            char drain[16];
            (void)!::read(FWake[0], drain, sizeof drain);
            continue;
        }
        if (conn < 0) {
            const int accepted = ::accept(FListen, nullptr, nullptr);
            if (accepted >= 0) {
                FConnection = accepted;
                ++FConnections;
            }
            continue;
        }
        const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
        if (n > 0) {
            const std::lock_guard lock(FMutex);
            // Never cleared between connections: records are counted from the first byte ever
            // received.
            FBytes.append(buffer, n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            closeConnection(false);
        }
    }
    closeConnection(false);
}

QByteArray RecordReceiver::Bytes() const
{
    const std::lock_guard lock(FMutex);
    return QByteArray(FBytes.constData(), FBytes.size()); // a deep copy: the receiver goes on appending
}

std::vector<PackRec> RecordReceiver::Records() const
{
    const QByteArray bytes = Bytes();
    std::vector<PackRec> records;
    // An incomplete tail is left out: 70 bytes give records at 0 and 29, and the last 12 bytes
    // wait for more.
    for (qsizetype at = 0; at + qsizetype(PackRecSize) <= bytes.size(); at += PackRecSize)
        records.push_back(DecodePackRec(reinterpret_cast<const std::uint8_t*>(bytes.constData() + at)));
    return records;
}

bool RecordReceiver::WaitForRecords(std::size_t count, std::chrono::milliseconds timeout) const
{
    return WaitUntil([&] { return std::size_t(Bytes().size()) >= count * PackRecSize; }, timeout);
}

bool RecordReceiver::WaitForConnections(int count, std::chrono::milliseconds timeout) const
{
    // Counts connections accepted so far, including closed ones.
    return WaitUntil([&] { return FConnections >= count; }, timeout);
}

void RecordReceiver::CloseConnection(bool abort)
{
    // Set before the wake byte, so the woken thread finds it.
    FCloseRequest = abort ? 2 : 1;
    const char c = 0;
    (void)!::write(FWake[1], &c, 1);
    WaitUntil([this] { return FCloseRequest == 0; }, std::chrono::seconds(2));
}

void ProcessEventsFor(std::chrono::milliseconds duration)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < duration.count()) {
        // Handlers run inside this call, so a slow one can stretch the wait past duration.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}
