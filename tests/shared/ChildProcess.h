#pragma once
// Programs of the build run as child processes of a test: started at once, their output read as
// lines with bounded waits, and always ended: killed by the destructor whatever happened, and
// by the kernel should the test process die first.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>

// The path of a program built beside the tests (they all go to the build's bin/ folder).
QString BuiltProgram(const QString& name);

// No sanitizer (in a sanitizer build) reported anything in this standard error text.
bool NoSanitizerReport(const QString& errors);

class ChildProcess {
public:
    static constexpr std::chrono::milliseconds DefaultWait{10000};

    ChildProcess(const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    QProcess& Process() { return FProcess; }
    bool Running() const { return FProcess.state() != QProcess::NotRunning; }

    // The complete lines of standard output so far (with the unfinished last one once the
    // process has ended), and everything on standard error so far.
    const QStringList& Lines();
    QString Errors();
    // Everything, for a failure message.
    QString Output();

    // Waits until pred holds for the lines; false when the time is up or the process ended
    // without it.
    bool WaitForLines(const std::function<bool(const QStringList&)>& pred, std::chrono::milliseconds timeout = DefaultWait);
    bool WaitForLine(const QString& line, std::chrono::milliseconds timeout = DefaultWait);
    bool WaitForPrefix(const QString& prefix, std::chrono::milliseconds timeout = DefaultWait);
    // Waits for these lines in this order (others may stand between them).
    bool WaitForLinesInOrder(const QStringList& lines, std::chrono::milliseconds timeout = DefaultWait);
    // The rest of the first line that begins with prefix; empty when there is none.
    QString After(const QString& prefix);

    // Sends a signal (SIGTERM, SIGINT, ...).
    void Signal(int signal);
    // Waits for the end; false when the process still runs after the time.
    bool WaitForEnd(std::chrono::milliseconds timeout);
    // Ended by itself with exit code 0.
    bool EndedCleanly() const;

private:
    void Poll();

    QProcess FProcess;
    QByteArray FPending;
    QStringList FLines;
    QByteArray FErrors;
};

// drovik-simcar on free loopback ports, ending by itself after lifetime at the latest (a zero
// lifetime adds no --duration: the extra arguments bring their own).
class SimulatedCar : public ChildProcess {
public:
    explicit SimulatedCar(const QStringList& extra = {}, std::chrono::seconds lifetime = std::chrono::seconds(30));

    // Waits for both port lines; false when they do not come.
    bool Started(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    std::uint16_t CommandPort() const { return FCommandPort; }
    std::uint16_t CameraPort() const { return FCameraPort; }
    QString CameraUrl() const;

private:
    std::uint16_t FCommandPort = 0;
    std::uint16_t FCameraPort = 0;
};
