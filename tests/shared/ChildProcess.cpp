/*
 * Starts a program, gathers its output and bounds the waits for it. Output moves on only when Poll
 * empties the pipes: whole lines go to FLines, an unfinished tail stays in FPending and standard
 * error collects in FErrors. The line waits all run through WaitForLines, which polls, tests and
 * pauses in turn. SimulatedCar builds on this, and its ports and URL mean something only after
 * Started has returned true.
 */
#include "tests/shared/ChildProcess.h"

#include "platform/core/HostPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

QString BuiltProgram(const QString& name)
{
    // Needs a living QCoreApplication, which supplies the folder.
    return QCoreApplication::applicationDirPath() + u'/' + name;
}

bool NoSanitizerReport(const QString& errors)
{
    // "Sanitizer" matches headings such as AddressSanitizer; the undefined-behaviour checks may
    // print only "runtime error", so both are searched for.
    return !errors.contains(QLatin1String("Sanitizer")) && !errors.contains(QLatin1String("runtime error"));
}

ChildProcess::ChildProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    // The settings must all come before start, which applies them. The null device gives the child
    // end-of-file as soon as it reads standard input.
    FProcess.setProcessEnvironment(environment);
    FProcess.setStandardInputFile(QProcess::nullDevice());
    // Should the test die without its destructors, the kernel ends the child.
    FProcess.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    FProcess.start(program, arguments);
}

ChildProcess::~ChildProcess()
{
    if (Running()) {
        FProcess.kill();
        // Reaps the killed child before FProcess is destroyed, without hanging the test.
        FProcess.waitForFinished(5000);
    }
}

void ChildProcess::Poll()
{
    FPending += FProcess.readAllStandardOutput();
    FErrors += FProcess.readAllStandardError();
    for (qsizetype eol = FPending.indexOf('\n'); eol >= 0; eol = FPending.indexOf('\n')) {
        // Decoded only once the line is complete, so a UTF-8 character split between two reads is
        // whole again.
        FLines.append(QString::fromUtf8(FPending.left(eol)));
        FPending.remove(0, eol + 1);
    }
    // After output of "a", a newline and "b", the list holds only "a"; "b" joins it once the
    // process has ended. The exchange empties FPending, so the next Poll does not add it twice.
    if (!Running() && !FPending.isEmpty())
        FLines.append(QString::fromUtf8(std::exchange(FPending, QByteArray())));
}

const QStringList& ChildProcess::Lines()
{
    Poll();
    return FLines;
}

QString ChildProcess::Errors()
{
    Poll();
    return QString::fromUtf8(FErrors);
}

QString ChildProcess::Output()
{
    Poll();
    return FLines.join(u'\n') + QStringLiteral("\n--- stderr:\n") + QString::fromUtf8(FErrors);
}

bool ChildProcess::WaitForLines(const std::function<bool(const QStringList&)>& pred, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        Poll();
        if (pred(FLines))
            return true;
        // Tested after pred, so lines that are already there count even with a zero timeout or an
        // ended process.
        if (clock.elapsed() >= timeout.count() || !Running())
            return false;
        FProcess.waitForReadyRead(int(std::min<qint64>(50, timeout.count() - clock.elapsed() + 1)));
    }
}

bool ChildProcess::WaitForLine(const QString& line, std::chrono::milliseconds timeout)
{
    return WaitForLines([&](const QStringList& lines) { return lines.contains(line); }, timeout);
}

bool ChildProcess::WaitForPrefix(const QString& prefix, std::chrono::milliseconds timeout)
{
    return WaitForLines(
        [&](const QStringList& lines) {
            return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); });
        },
        timeout);
}

bool ChildProcess::WaitForLinesInOrder(const QStringList& wanted, std::chrono::milliseconds timeout)
{
    return WaitForLines(
        [&](const QStringList& lines) {
            qsizetype at = 0;
            for (const QString& line : wanted) {
                at = lines.indexOf(line, at);
                if (at < 0)
                    return false;
                // Steps past the match, so wanting "a" twice takes two such lines.
                ++at;
            }
            return true;
        },
        timeout);
}

QString ChildProcess::After(const QString& prefix)
{
    for (const QString& line : Lines())
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return QString();
}

void ChildProcess::Signal(int signal)
{
    // A process that is not running has pid 0, and kill with 0 would signal the test's own process
    // group.
    if (const qint64 pid = FProcess.processId(); pid > 0)
        ::kill(pid_t(pid), signal);
}

bool ChildProcess::WaitForEnd(std::chrono::milliseconds timeout)
{
    // waitForFinished returns false for a process that has already ended, so that case is answered
    // first.
    const bool ended = !Running() || FProcess.waitForFinished(int(timeout.count()));
    Poll();
    return ended;
}

bool ChildProcess::EndedCleanly() const
{
    return FProcess.state() == QProcess::NotRunning && FProcess.exitStatus() == QProcess::NormalExit &&
           FProcess.exitCode() == 0;
}

SimulatedCar::SimulatedCar(const QStringList& extra, std::chrono::seconds lifetime)
    : ChildProcess(BuiltProgram(QStringLiteral("drovik-simcar")),
                   QStringList{"--cmd-port", "0", "--cam-port", "0"} +
                       (lifetime.count() > 0 ? QStringList{"--duration", QString::number(lifetime.count())} : QStringList()) +
                       extra)
{
}

bool SimulatedCar::Started(std::chrono::milliseconds timeout)
{
    const QString command = QStringLiteral("command port: ");
    const QString camera = QStringLiteral("camera port: ");
    if (!WaitForPrefix(command, timeout) || !WaitForPrefix(camera, timeout))
        return false;
    // toUInt gives 0 for text that is not a number, which makes the result false.
    FCommandPort = std::uint16_t(After(command).toUInt());
    FCameraPort = std::uint16_t(After(camera).toUInt());
    return FCommandPort != 0 && FCameraPort != 0;
}

QString SimulatedCar::CameraUrl() const
{
    return QStringLiteral("http://") + JoinHostPort(QStringLiteral("127.0.0.1"), QString::number(FCameraPort)) + u'/';
}
