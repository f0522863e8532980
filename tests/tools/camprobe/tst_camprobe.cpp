// The built drovik-camprobe, run as a separate process against the built drovik-simcar on
// loopback: a stream that decodes (plain, chunked, with Digest, with damaged frames), streams
// that give no picture, a stall, and the command line.
#include "platform/console/Version.h"
#include "tests/shared/StreamServer.h"
#include "tests/shared/TestSupport.h"

#include <QRegularExpression>
#include <QTest>
#include <memory>

namespace {

// How long a probe may take beyond its --seconds: starting, the end of its worker, the summary.
constexpr std::chrono::milliseconds ProbeMargin = std::chrono::seconds(30);

// A finished probe: its exit code and output.
struct ProbeRun {
    bool Ended = false;
    int ExitCode = -1;
    QStringList Lines;
    QString Errors;

    // The number after "name: " in the summary; -1 when the line is missing.
    int Count(const QString& name) const
    {
        for (const QString& line : Lines)
            if (line.startsWith(name + QStringLiteral(": ")))
                return line.mid(name.size() + 2).toInt();
        return -1;
    }

    // The index of the first line that holds text, from the given line on; -1 when none.
    qsizetype Find(const QString& text, qsizetype from = 0) const
    {
        for (qsizetype i = from; i < Lines.size(); ++i)
            if (Lines.at(i).contains(text))
                return i;
        return -1;
    }

    // Every error for a failed read has its reason, a link event, on the line before it (the
    // probe's own notices, such as its stop, may come between).
    bool ReadFailuresExplained() const
    {
        const QRegularExpression readFailure(
            QStringLiteral("\\] error: .*\\(client: MJPEG-Decoder (header|bad frame) exception\\)$"));
        for (qsizetype i = 0; i < Lines.size(); ++i) {
            if (!Lines.at(i).contains(readFailure))
                continue;
            qsizetype before = i - 1;
            while (before >= 0 && Lines.at(before).contains(QLatin1String("] probe: ")))
                --before;
            if (before < 0 || !Lines.at(before).contains(QLatin1String("] link: ")))
                return false;
        }
        return true;
    }

    // No sanitizer (in a sanitizer build) complained about the probe.
    bool Clean() const { return NoSanitizerReport(Errors); }

    // How often a line came: printed once, then counted in its "again" line at the spell's end.
    int Times(const QString& line) const
    {
        int times = 0;
        const QString again = QStringLiteral("] again: ") + line + QStringLiteral("; ");
        for (const QString& l : Lines) {
            if (l.endsWith(QStringLiteral("] ") + line))
                ++times;
            else if (const qsizetype at = l.indexOf(again); at >= 0)
                times += l.mid(at + again.size()).section(u' ', 0, 0).toInt();
        }
        return times;
    }

    QString Output() const { return Lines.join(u'\n') + QStringLiteral("\n--- stderr:\n") + Errors; }
};

ProbeRun RunProbe(const QStringList& args, int seconds)
{
    ChildProcess probe(BuiltProgram("drovik-camprobe"), args);
    ProbeRun run;
    run.Ended = probe.WaitForEnd(std::chrono::seconds(seconds) + ProbeMargin);
    run.Lines = probe.Lines();
    run.Errors = probe.Errors();
    if (run.Ended && probe.Process().exitStatus() == QProcess::NormalExit)
        run.ExitCode = probe.Process().exitCode();
    return run;
}

const QStringList SummaryNames{"frames received", "frames decoded", "frames undecodable", "frames per second",
                               "frame bytes",     "frame size",     "empty frames",       "connections",
                               "failed connection attempts", "jumps to live"};

} // namespace

class tst_CamProbe : public QObject {
    Q_OBJECT
private slots:
    void picturesDecode_data();
    void picturesDecode();
    void noPicture_data();
    void noPicture();
    void repeatsToldOnce();
    void serverCloseIsReported();
    void brokenReadIsExplained();
    void stallIsReported();
    void commandLine_data();
    void commandLine();
};

void tst_CamProbe::picturesDecode_data()
{
    QTest::addColumn<QStringList>("simcarArgs");
    QTest::addColumn<QStringList>("probeArgs");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("plain stream") << QStringList{} << QStringList{} << false;
    QTest::newRow("chunked stream") << QStringList{"--chunked"} << QStringList{} << false;
    QTest::newRow("digest with credentials") << QStringList{"--digest", "user:pw"}
                                             << QStringList{"--user", "user", "--pass", "pw"} << false;
    QTest::newRow("every second frame cut short") << QStringList{"--bad-frame-every", "2"} << QStringList{} << true;
}

void tst_CamProbe::picturesDecode()
{
    QFETCH(QStringList, simcarArgs);
    QFETCH(QStringList, probeArgs);
    QFETCH(bool, damaged);
    SimulatedCar car(simcarArgs << "--size" << "160x120");
    QVERIFY2(car.Started(), "drovik-simcar did not print its ports");

    const ProbeRun run = RunProbe(QStringList{car.CameraUrl(), "--seconds", "2"} + probeArgs, 2);
    QVERIFY2(run.Ended, qPrintable("the probe did not end:\n" + run.Output()));
    QVERIFY2(run.ExitCode == 0, qPrintable(run.Output()));
    QVERIFY2(run.Clean(), qPrintable(run.Output()));
    for (const QString& name : SummaryNames)
        QVERIFY2(run.Find(name + QStringLiteral(": ")) >= 0, qPrintable(name + " missing:\n" + run.Output()));

    QVERIFY2(run.Count("frames decoded") > 0, qPrintable(run.Output()));
    QCOMPARE(run.Count("frames received"), run.Count("frames decoded") + run.Count("frames undecodable"));
    if (damaged)
        QVERIFY2(run.Count("frames undecodable") > 0, qPrintable("a cut frame counted as decoded:\n" + run.Output()));
    else
        QVERIFY2(run.Count("frames undecodable") == 0, qPrintable(run.Output()));
    // Damaged frames still give a picture of the right size, which must not be counted.
    QVERIFY2(run.Find(QStringLiteral("frame size: 160x120")) >= 0, qPrintable(run.Output()));

    // The states come as they happen, and the summary only after the worker's end.
    const qsizetype connected = run.Find(QStringLiteral("] state: connected"));
    const qsizetype firstFrame = run.Find(QStringLiteral("] frame: first one"), connected);
    const qsizetype disconnected = run.Find(QStringLiteral("] state: disconnected"), firstFrame);
    const qsizetype summary = run.Find(QStringLiteral("frames received: "), disconnected);
    QVERIFY2(connected >= 0 && firstFrame > connected && disconnected > firstFrame && summary > disconnected,
             qPrintable("out of order:\n" + run.Output()));
    // The client's last word, an empty frame at its end, is no blank of the camera's.
    QCOMPARE(run.Count("empty frames"), 0);
    // One connection, after the challenge one when the camera asks for a password.
    QCOMPARE(run.Count("connections"), simcarArgs.contains("--digest") ? 2 : 1);
}

void tst_CamProbe::noPicture_data()
{
    QTest::addColumn<QStringList>("simcarArgs");
    QTest::addColumn<QStringList>("probeArgs");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("link"); // a line that tells why, as it happened
    QTest::newRow("digest without credentials") << QStringList{"--digest", "user:pw"} << QStringList{}
                                                << "hint: the camera asks for a password: give --user and --pass"
                                                << "] link: the server refused the credentials: HTTP/1.1 401";
    QTest::newRow("digest with a wrong password")
        << QStringList{"--digest", "user:pw"} << QStringList{"--user", "user", "--pass", "wrong"}
        << "hint: the camera refused the credentials of user 'user': check --user and --pass"
        << "] link: the server refused the credentials: HTTP/1.1 401";
    QTest::newRow("error page") << QStringList{"--error-page"} << QStringList{}
                                << "hint: the server answered: HTTP/1.1 503 Service Unavailable, not with a stream"
                                << "] link: the server answered: HTTP/1.1 503 Service Unavailable";
    // The system's own reason, not a guess, with the port the client leaves out (PORT: the
    // refusing one), and the client's own text beside it.
    QTest::newRow("nothing listening")
        << QStringList{} << QStringList{} << "hint: no connection to 127.0.0.1 port PORT: Connection refused"
        << "] link: no connection to 127.0.0.1 port PORT: Connection refused (client: Cannot connect to 127.0.0.1: "
           "Connection refused";
}

void tst_CamProbe::noPicture()
{
    QFETCH(QStringList, simcarArgs);
    QFETCH(QStringList, probeArgs);
    QFETCH(QString, hint);
    QFETCH(QString, link);
    std::unique_ptr<SimulatedCar> car;
    const LoopbackPort refusing; // bound, never listening
    QString url;
    if (simcarArgs.isEmpty()) {
        QVERIFY2(refusing.Port() != 0, "no loopback port could be reserved");
        url = QStringLiteral("http://127.0.0.1:%1/").arg(refusing.Port());
    } else {
        car = std::make_unique<SimulatedCar>(simcarArgs);
        QVERIFY2(car->Started(), "drovik-simcar did not print its ports");
        url = car->CameraUrl();
    }

    hint.replace(QLatin1String("PORT"), QString::number(refusing.Port()));
    link.replace(QLatin1String("PORT"), QString::number(refusing.Port()));
    const ProbeRun run = RunProbe(QStringList{url, "--seconds", "3"} + probeArgs, 3);
    QVERIFY2(run.Ended, qPrintable("the probe did not end within its bound:\n" + run.Output()));
    QVERIFY2(run.ExitCode == 1, qPrintable(run.Output()));
    QVERIFY2(run.Clean(), qPrintable(run.Output()));
    QCOMPARE(run.Count("frames received"), 0);
    QCOMPARE(run.Count("frames decoded"), 0);
    QVERIFY2(run.Find(hint) >= 0, qPrintable(run.Output()));
    QVERIFY2(run.Find(link) >= 0, qPrintable(run.Output()));
    // Failing attempts come with growing pauses: 200 ms doubling, so at most 5 in 3 s.
    QVERIFY2(run.Count("connections") + run.Count("failed connection attempts") <= 7, qPrintable(run.Output()));
    // Only the blanks of time-outs count as empty frames, not the client's last word.
    QCOMPARE(run.Count("empty frames"), run.Times(QStringLiteral("state: timeout")));
}

// A camera that answers 503 to every request gives the same round every 2 to 3 s: a connection,
// the answer, the close, a time-out. Each line is told once; the repeats come as one line each,
// with their count, when the probe stops.
void tst_CamProbe::repeatsToldOnce()
{
    SimulatedCar car({"--error-page"});
    QVERIFY2(car.Started(), "drovik-simcar did not print its ports");
    const ProbeRun run = RunProbe({car.CameraUrl(), "--seconds", "7"}, 7);
    QVERIFY2(run.Ended && run.ExitCode == 1, qPrintable(run.Output()));
    QVERIFY2(run.Clean(), qPrintable(run.Output()));
    // Until the client has ended, what it says while the probe stops included.
    const qsizetype end = run.Find(QStringLiteral("] probe: the stream client has ended"));
    QVERIFY2(end > 0, qPrintable(run.Output()));
    QStringList told;
    for (qsizetype i = 0; i < end; ++i) {
        const QString line = run.Lines.at(i).section(QStringLiteral("] "), 1);
        QVERIFY2(!told.contains(line), qPrintable("told twice: " + line + "\n" + run.Output()));
        told << line;
    }
    const QString timeout = QStringLiteral("state: timeout");
    QCOMPARE(run.Lines.filter(QStringLiteral("] ") + timeout).size(), 1);
    QVERIFY2(run.Find(QStringLiteral("] again: ") + timeout + QStringLiteral("; ")) > 0, qPrintable(run.Output()));
    QVERIFY2(run.Times(timeout) >= 2, qPrintable(run.Output()));
    QCOMPARE(run.Count("empty frames"), run.Times(timeout));
}

void tst_CamProbe::serverCloseIsReported()
{
    SimulatedCar car({"--close-after", "3", "--size", "160x120", "--fps", "20"});
    QVERIFY2(car.Started(), "drovik-simcar did not print its ports");
    const ProbeRun run = RunProbe({car.CameraUrl(), "--seconds", "2"}, 2);
    QVERIFY2(run.Ended && run.ExitCode == 0, qPrintable(run.Output()));
    const qsizetype closed = run.Find(QStringLiteral("] link: the server closed the connection"));
    QVERIFY2(closed >= 0, qPrintable(run.Output()));
    QVERIFY2(run.Find(QStringLiteral("(client: Connected, sending request)"), closed) > closed, qPrintable(run.Output()));
    QVERIFY2(run.Count("connections") >= 2, qPrintable(run.Output()));
    QVERIFY2(run.ReadFailuresExplained(), qPrintable(run.Output()));
}

// A camera that closes the connection in the middle of a line: the client's read fails at once
// ("header exception"), and it records the reason only on its next turn. The reason still
// comes first, every time.
void tst_CamProbe::brokenReadIsExplained()
{
    const QByteArray frame = Part(MakeJpeg(64, 48, Qt::red, Qt::blue));
    StreamServer camera([&frame](ServerConnection& c) {
        if (!c.ReadHead().isEmpty())
            c.Send(StreamHead() + frame + "--fra"); // and closed, the boundary line unfinished
    });
    const ProbeRun run = RunProbe({camera.Url(), "--seconds", "1"}, 1);
    QVERIFY2(run.Ended && run.ExitCode == 0, qPrintable(run.Output()));
    const qsizetype closed = run.Find(QStringLiteral("] link: the server closed the connection"));
    QVERIFY2(closed >= 0 && closed + 1 < run.Lines.size(), qPrintable(run.Output()));
    QVERIFY2(run.Lines.at(closed + 1).contains(QLatin1String("] error: ")) &&
                 run.Lines.at(closed + 1).endsWith(QLatin1String("(client: MJPEG-Decoder header exception)")),
             qPrintable(run.Output()));
    QVERIFY2(run.ReadFailuresExplained(), qPrintable(run.Output()));
    // Every connection ended so, and every one is told (a repeated reason is not left out).
    QVERIFY2(run.Count("connections") >= 2, qPrintable(run.Output()));
    QCOMPARE(run.Lines.filter(QStringLiteral("] link: the server closed the connection")).size(),
             run.Lines.filter(QStringLiteral("(client: MJPEG-Decoder header exception)")).size());
}

void tst_CamProbe::stallIsReported()
{
    SimulatedCar car({"--stall-after", "1", "--size", "160x120", "--fps", "20"});
    QVERIFY2(car.Started(), "drovik-simcar did not print its ports");

    const ProbeRun run = RunProbe({car.CameraUrl(), "--seconds", "8"}, 8);
    QVERIFY2(run.Ended, qPrintable("the probe did not end:\n" + run.Output()));
    const qsizetype connected = run.Find(QStringLiteral("] state: connected"));
    const qsizetype timeout = run.Find(QStringLiteral("] state: timeout"), connected);
    QVERIFY2(connected >= 0 && timeout > connected, qPrintable("no time-out after the connection:\n" + run.Output()));
    QVERIFY2(run.Find(QStringLiteral("] error: no picture for 2 s (client: MJPEG-Decoder frame timeout)"), timeout) > timeout,
             qPrintable(run.Output()));
    // Frames came in the first second, so the probe succeeds; the time-out blanked the picture.
    QVERIFY2(run.ExitCode == 0, qPrintable(run.Output()));
    QVERIFY2(run.Clean(), qPrintable(run.Output()));
    QVERIFY2(run.Count("empty frames") >= 1, qPrintable(run.Output()));
    // After the read time-out on the silent connection the client asks anew, and streams again.
    const qsizetype again = run.Find(QStringLiteral("] link: no data for 5 s"), timeout);
    QVERIFY2(again > timeout, qPrintable(run.Output()));
    QVERIFY2(run.Find(QStringLiteral("] state: connected"), again) > again, qPrintable(run.Output()));
}

void tst_CamProbe::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected"); // on stdout for exit code 0, on stderr otherwise
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: drovik-camprobe URL";
    QTest::newRow("version") << QStringList{"--version"} << 0 << QStringLiteral("drovik-camprobe %1").arg(DrovikVersion);
    QTest::newRow("unknown option") << QStringList{"http://127.0.0.1:1/", "--bogus"} << 2
                                    << "drovik-camprobe: Unknown option 'bogus' (see --help)";
    QTest::newRow("no URL") << QStringList{"--seconds", "1"} << 2 << "URL is needed";
    QTest::newRow("two URLs") << QStringList{"http://127.0.0.1:1/", "http://127.0.0.1:2/"} << 2 << "unexpected";
    QTest::newRow("seconds zero") << QStringList{"http://127.0.0.1:1/", "--seconds", "0"} << 2 << "--seconds";
    QTest::newRow("seconds not a number") << QStringList{"http://127.0.0.1:1/", "--seconds", "x"} << 2 << "--seconds";
    QTest::newRow("seconds past the limit") << QStringList{"http://127.0.0.1:1/", "--seconds", "3601"} << 2 << "--seconds";
    QTest::newRow("user without value") << QStringList{"http://127.0.0.1:1/", "--user"} << 2 << "--user";
    QTest::newRow("no scheme") << QStringList{"127.0.0.1:7777"} << 2
                               << "the URL '127.0.0.1:7777' needs http:// in front, as in http://127.0.0.1:7777/";
    QTest::newRow("scheme without host") << QStringList{"http://:7777/"} << 2 << "names no host";
    QTest::newRow("port not a number") << QStringList{"http://127.0.0.1:77x/"} << 2 << "bad port";
    QTest::newRow("port 0") << QStringList{"http://127.0.0.1:0/"} << 2 << "port 0";
    QTest::newRow("port out of range") << QStringList{"http://127.0.0.1:99999/"} << 2
                                       << "names port 99999, out of range: ports go from 1 to 65535";
    QTest::newRow("not http") << QStringList{"ftp://127.0.0.1:7777/"} << 2 << "speaks plain HTTP only";
}

void tst_CamProbe::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    ChildProcess probe(BuiltProgram("drovik-camprobe"), args);
    QVERIFY2(probe.WaitForEnd(ProbeMargin), "the probe did not end");
    const QString out = probe.Lines().join(u'\n');
    const QString err = probe.Errors();
    QCOMPARE(probe.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.Process().exitCode(), exitCode);
    QVERIFY2((exitCode == 0 ? out : err).contains(expected), qPrintable("stdout:\n" + out + "\nstderr:\n" + err));
    // A command line it refuses never starts a probe, and is told in one line, not buried in
    // the usage.
    QVERIFY2(!out.contains(QLatin1String("probing")), qPrintable(out));
    if (exitCode != 0) {
        QVERIFY2(!err.trimmed().contains(u'\n') && err.trimmed().endsWith(QLatin1String(" (see --help)")), qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("Usage:")), qPrintable(err));
    }
}

QTEST_GUILESS_MAIN(tst_CamProbe)
#include "tst_camprobe.moc"
