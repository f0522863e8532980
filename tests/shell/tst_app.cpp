// The program ends cleanly on SIGTERM and SIGINT (a session's end, Ctrl+C in a terminal): its
// entry, started offscreen in a temporary home with the camera on against a loopback camera (on
// a free port, which drovik_app_probe gives the window), so that a stream worker is busy handing
// frames over when the signal comes.
#include "tests/shared/Files.h"
#include "tests/shared/StreamServer.h"
#include "tests/shared/TestSupport.h"

#include <QTest>
#include <atomic>
#include <csignal>

namespace {

// Far beyond a clean end (well under a second), short of ctest's own time-out.
constexpr auto EndBound = std::chrono::seconds(20);

} // namespace

class tst_App : public QObject {
    Q_OBJECT
private slots:
    void endsCleanlyOnSignal_data();
    void endsCleanlyOnSignal();
};

void tst_App::endsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_App::endsCleanlyOnSignal()
{
    QFETCH(int, signal);
    // HOME changes before the camera's thread starts: a change of the environment while another
    // thread reads it is a race.
    TempHome home;
    QVERIFY(WriteBytes(home.SettingsPath(), Bom + "[setup]\r\nip=127.0.0.1\r\ncamera=1\r\n"));
    std::atomic<int> framesSent{0};
    const StreamServer camera([&framesSent](ServerConnection& c) {
        if (c.ReadHead().isEmpty() || !c.Send(StreamHead()))
            return;
        const QByteArray frame = Part(MakeJpeg(64, 48, Qt::red, Qt::blue));
        for (int i = 0; i < 2000 && c.Send(frame); ++i) {
            ++framesSent;
            if (!c.Wait(std::chrono::milliseconds(10)))
                return;
        }
    });

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(); // HOME is the temporary one
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    ChildProcess program(BuiltProgram(QStringLiteral("drovik_app_probe")), {QString::number(camera.Port())}, environment);
    QVERIFY2(program.Process().waitForStarted(10000), qPrintable(program.Process().errorString()));

    QTRY_VERIFY2_WITH_TIMEOUT(framesSent >= 10, qPrintable("the program's camera took no stream:\n" + program.Output()),
                              30000);
    QVERIFY2(program.Running(), qPrintable(program.Output()));
    program.Signal(signal);
    QVERIFY2(program.WaitForEnd(EndBound), "the program did not end after the signal");
    QVERIFY2(program.EndedCleanly(), qPrintable(QStringLiteral("exit status %1, code %2:\n")
                                                    .arg(program.Process().exitStatus())
                                                    .arg(program.Process().exitCode()) +
                                                program.Output()));
    QVERIFY2(NoSanitizerReport(program.Errors()), qPrintable(program.Output()));
}

QTEST_GUILESS_MAIN(tst_App)
#include "tst_app.moc"
