/*
 * Swaps process-wide state for a test and puts it back when the fixture goes, keeps what a client
 * sends over loopback, and picks the rows of a split test run. The receiver's socket is worked on
 * the server's thread, which appends bytes under FMutex and signals FArrived, while the test's
 * side reads under the same lock. A close goes the other way, as a request in FCloseRequest
 * followed by a nudge that wakes the server's thread to carry it out.
 */
#include "tests/shared/TestSupport.h"

#include <QDir>
#include <stdexcept>

TempHome::TempHome(bool createDocuments)
    : FOldHome(qgetenv("HOME")), FOldXdgConfig(qgetenv("XDG_CONFIG_HOME"))
{
    // Checked before the environment is touched, so a failed construction leaves HOME as it was.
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
    // Null means the variable was unset, empty that it was set to nothing; only the first is
    // removed again.
    if (FOldXdgConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", FOldXdgConfig);
}

ErrorRecorder::ErrorRecorder()
{
    // The reporter holds this object's address, so the destructor must put the previous one back.
    FPrevious = SetErrorReporter([this](const QString& text) { Messages.append(text); });
}

ErrorRecorder::~ErrorRecorder()
{
    SetErrorReporter(std::move(FPrevious));
}

RecordReceiver::RecordReceiver(std::uint16_t port)
    : FServer([this](SocketHandle& connection, int) { Serve(connection); }, port)
{
}

void RecordReceiver::Serve(SocketHandle& connection)
{
    FOpen = true;
    char buffer[4096];
    for (;;) {
        switch (FServer.WaitFor(connection, Direction::Input, std::chrono::milliseconds(-1))) {
        case LoopbackServer::Wait::Stopped:
            FOpen = false;
            return;
        case LoopbackServer::Wait::Nudged:
            if (const int request = FCloseRequest) {
                if (request == Reset)
                    NativeSocket::CloseAbortively(connection);
                else
                    connection.Close();
                FOpen = false;
                FCloseRequest = None; // closed: CloseConnection may return
                return;
            }
            // A nudge with no request pending just goes back to waiting.
            continue;
        case LoopbackServer::Wait::TimedOut:
            continue;
        case LoopbackServer::Wait::Ready:
            break;
        }
        const long n = NativeSocket::Receive(connection, buffer, sizeof buffer);
        if (n > 0) {
            {
                const std::lock_guard lock(FMutex);
                FBytes.append(buffer, n);
                FLastArrival = std::chrono::steady_clock::now();
            }
            FArrived.notify_all();
        } else if (n == 0 || (!NativeSocket::IsInterrupted(NativeSocket::LastError()) &&
                              !NativeSocket::IsWouldBlock(NativeSocket::LastError()))) {
            // The peer's orderly end (0) or a real failure ends this connection; an interrupted or
            // would-block read goes round to the next wait.
            FOpen = false;
            return;
        }
    }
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
    // A record still incomplete at the end is left out: 70 bytes give the records at 0 and 29, and
    // the last 12 bytes wait.
    for (qsizetype at = 0; at + qsizetype(PackRecSize) <= bytes.size(); at += PackRecSize)
        records.push_back(DecodePackRec(reinterpret_cast<const std::uint8_t*>(bytes.constData() + at)));
    return records;
}

bool RecordReceiver::WaitForRecords(std::size_t count, std::chrono::milliseconds timeout) const
{
    return WaitUntil([&] { return std::size_t(Bytes().size()) >= count * PackRecSize; }, timeout);
}

std::optional<std::chrono::steady_clock::time_point> RecordReceiver::AwaitRecords(std::size_t count,
                                                                                std::chrono::milliseconds timeout) const
{
    // The wait gives up the lock while it sleeps, so Serve can append.
    std::unique_lock lock(FMutex);
    if (!FArrived.wait_for(lock, timeout, [&] { return std::size_t(FBytes.size()) >= count * PackRecSize; }))
        return std::nullopt;
    return FLastArrival;
}

bool RecordReceiver::WaitForConnections(int count, std::chrono::milliseconds timeout) const
{
    return WaitUntil([&] { return Connections() >= count; }, timeout);
}

void RecordReceiver::CloseConnection(bool abort)
{
    if (!FOpen)
        return;
    FCloseRequest = abort ? Reset : Close;
    FServer.Nudge();
    WaitUntil([this] { return FCloseRequest == None || !FOpen; }, std::chrono::seconds(2));
    FCloseRequest = None; // the peer closed first: nothing left to close
}

bool InThisTestPart()
{
    static int row = 0;
    static const auto part = [] {
        const QList<QByteArray> numbers = qgetenv("DROVIK_TEST_PART").split('/');
        return std::pair{numbers.value(0).toInt(), numbers.size() == 2 ? numbers[1].toInt() : 0};
    }();
    const auto [index, count] = part;
    // Rows count from 0 and parts from 1: with 2/3, rows 1, 4 and 7 run. Without a second number
    // count is 0 and every row runs.
    return count <= 0 || row++ % count == index - 1;
}
