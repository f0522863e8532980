// scripts/run.sh, run as a newcomer runs it but on ports of the test's choosing and with the
// programs of this build: when another program holds the car's command or camera port, it says
// which port and which program and ends without the controller; otherwise the car listens
// before the script says so, and nothing of the session is left when it ends.
#include "tests/shared/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Far beyond the start of the car and the controller (well under a second), short of ctest's
// own time-out.
constexpr auto RunBound = std::chrono::seconds(60);

// The script in its own session (setsid), so that its car and controller can be ended together.
class RunScript : public ChildProcess {
public:
    explicit RunScript(const QString& ports)
        : ChildProcess(QStringLiteral("setsid"), {QStringLiteral("bash"), QStringLiteral(DROVIK_SOURCE_DIR "/scripts/run.sh")},
                       Environment(ports))
    {
    }
    ~RunScript() { Signal(SIGKILL); }
    RunScript(const RunScript&) = delete;
    RunScript& operator=(const RunScript&) = delete;

    // Signals every process of the session; false when the script does not lead one.
    bool Signal(int signal)
    {
        const auto pid = pid_t(Process().processId());
        return pid > 0 && ::getpgid(pid) == pid && ::kill(-pid, signal) == 0;
    }

    // Whether a process of the session runs the program (by its name after exec).
    bool Runs(const QString& program)
    {
        const auto session = Process().processId();
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
        return std::any_of(pids.begin(), pids.end(), [&](const QString& pid) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            // "pid (name) state ppid pgrp ..."; the name may hold blanks and brackets.
            const QByteArray line = stat.readAll();
            const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            return open >= 0 && close > open && fields.size() > 2 && line.mid(open + 1, close - open - 1) == program.toUtf8() &&
                   fields.at(2).toLongLong() == session;
        });
    }

private:
    static QProcessEnvironment Environment(const QString& ports)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DROVIK_RUN_BUILD"), QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
        environment.insert(QStringLiteral("DROVIK_RUN_PORTS"), ports);
        return environment;
    }
};

} // namespace

class tst_RunScript : public QObject {
    Q_OBJECT
private slots:
    void takenPortStopsTheRun_data();
    void takenPortStopsTheRun();
    void carListensBeforeTheController();
};

void tst_RunScript::takenPortStopsTheRun_data()
{
    QTest::addColumn<bool>("commandPortTaken");
    QTest::newRow("command port taken") << true;
    QTest::newRow("camera port taken") << false;
}

void tst_RunScript::takenPortStopsTheRun()
{
    QFETCH(bool, commandPortTaken);
    LoopbackPort taken;
    QVERIFY2(taken.Port() != 0 && taken.Listen(1), "no loopback port to take");
    const QString port = QString::number(taken.Port());
    const TempHome home; // should the controller start all the same
    RunScript run(commandPortTaken ? port + QStringLiteral(" 0") : QStringLiteral("0 ") + port);

    // It ends by itself: a controller, once started, would keep it running.
    QVERIFY2(run.WaitForEnd(RunBound), qPrintable("run.sh did not end:\n" + run.Output()));
    QCOMPARE(run.Process().exitCode(), 1);
    const QString expected = QStringLiteral("run.sh: port %1, the car's %2 port, is taken by tst_runscript (pid %3).")
                                 .arg(port, commandPortTaken ? QStringLiteral("command") : QStringLiteral("camera"))
                                 .arg(::getpid());
    QVERIFY2(run.Errors().contains(expected), qPrintable(expected + "\n--- not in:\n" + run.Output()));
    QVERIFY2(run.Errors().contains(QStringLiteral("drovik-simcar: cannot listen on 127.0.0.1 port ") + port),
             qPrintable(run.Output()));
    QVERIFY2(run.Lines().filter(QStringLiteral("press Connect")).isEmpty(), qPrintable(run.Output()));
}

void tst_RunScript::carListensBeforeTheController()
{
    const TempHome home; // the controller's settings stay in a temporary folder
    RunScript run(QStringLiteral("0 0"));
    const QString announced = QStringLiteral("Simulated car on 127.0.0.1 (commands ");
    QVERIFY2(run.WaitForPrefix(announced, RunBound), qPrintable(run.Output()));
    const auto commandPort = std::uint16_t(run.After(announced).section(u',', 0, 0).toUInt());
    QVERIFY2(commandPort != 0, qPrintable(run.Output()));
    // Said only once it is true.
    QVERIFY2(LoopbackClient(commandPort).IsOpen(), qPrintable("the car does not listen:\n" + run.Output()));

    // The end of the session (a logout) ends the car with it. The controller is waited for
    // first: a signal that meets it between fork and exec is taken by the shell's handler.
    QVERIFY2(WaitUntil([&] { return run.Runs(QStringLiteral("drovik")); }, RunBound), qPrintable(run.Output()));
    QVERIFY(run.Signal(SIGTERM));
    QVERIFY2(run.WaitForEnd(RunBound), qPrintable("run.sh did not end:\n" + run.Output()));
    QVERIFY2(!LoopbackClient(commandPort).IsOpen(), qPrintable("the car is still there:\n" + run.Output()));
}

QTEST_GUILESS_MAIN(tst_RunScript)
#include "tst_runscript.moc"
