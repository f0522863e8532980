// The picture on a link narrower than the stream: the simulated car's camera (a blocking write
// per frame into the system's send buffer, 30 frames of 72 KB a second, 17 Mbit/s) and the view's
// side of the stream client, in a network namespace of the test's own whose loopback tc narrows
// to 8 Mbit/s. The picture's age stays bounded, the client jumps to live no more often than it
// may, and on the full link it never jumps at all, not even from a camera that holds each frame's
// tail back until its next.
//
// The test runs itself again under `unshare -n` (root only) so that tc touches nothing outside;
// where that cannot be done it skips, saying why. The bounds are loose on purpose: the issue's
// figures (median 0.25 s, 99th percentile 0.4 s) are measured by drovik-bench-narrow; here a
// loaded two-core machine must not make the test fail, while a client that lets the picture
// fall a second behind (as it did before) still does.
#include "camera/LagPolicy.h"
#include "tests/shared/PictureAge.h"
#include "tests/shared/Quantile.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace std::chrono_literals;

namespace {

constexpr char InNamespace[] = "DROVIK_NARROWLINK_NAMESPACE";
constexpr int CommandTimeoutMs = 10000;

// Runs a command in the namespace; its output when it fails.
QString Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(CommandTimeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return program + QStringLiteral(" did not finish");
    if (process.exitCode() != 0)
        return QStringLiteral("%1 %2: %3").arg(program, arguments.join(u' '), QString::fromLocal8Bit(process.readAll()));
    return QString();
}

// An administration tool, also where a user's PATH leaves it out.
QString Tool(const char* name)
{
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    return found.isEmpty() ? QStandardPaths::findExecutable(QString::fromLatin1(name),
                                                            {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                           : found;
}

// Why the test cannot run here; empty when it can.
QString Unfit()
{
    if (qEnvironmentVariableIsEmpty(InNamespace))
        return QStringLiteral("needs a network namespace of its own, which `unshare -n` makes for root only");
    for (const char* tool : {"ip", "tc"})
        if (Tool(tool).isEmpty())
            return QStringLiteral("needs %1 (iproute2)").arg(QString::fromLatin1(tool));
    return QString();
}

} // namespace

class tst_NarrowLink : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fullLinkNeverJumps_data();
    void fullLinkNeverJumps();
    void narrowLinkStaysLive();
};

void tst_NarrowLink::initTestCase()
{
    if (const QString why = Unfit(); !why.isEmpty())
        QSKIP(qPrintable(why));
    // The link: loopback with an Ethernet MTU.
    QCOMPARE(Run(Tool("ip"), {"link", "set", "lo", "up"}), QString());
    QCOMPARE(Run(Tool("ip"), {"link", "set", "lo", "mtu", "1500"}), QString());
}

void tst_NarrowLink::fullLinkNeverJumps_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::newRow("each frame whole") << false;
    // The client waits inside each frame for its tail, as on a narrow link, but once a frame.
    QTest::newRow("each frame's tail held back until the next") << true;
}

void tst_NarrowLink::fullLinkNeverJumps()
{
    QFETCH(bool, chunked);
    Run(Tool("tc"), {"qdisc", "del", "dev", "lo", "root"}); // none yet is fine
    pictureage::Settings settings;
    settings.Chunked = chunked;
    settings.Warmup = 1s;
    settings.Measured = 6s;
    const pictureage::Result result = pictureage::Measure(settings);
    QVERIFY2(!result.AgesMs.empty(), "no picture shown");
    QCOMPARE(result.Jumps, 0);
    QCOMPARE(result.Connections, 1);
    QCOMPARE(result.Errors, QStringList());
    const double median = Quantile(result.AgesMs, 0.5);
    QVERIFY2(median < 100, qPrintable(QStringLiteral("median age %1 ms on the full link").arg(median)));
}

void tst_NarrowLink::narrowLinkStaysLive()
{
    QCOMPARE(Run(Tool("tc"), {"qdisc", "replace", "dev", "lo", "root", "tbf", "rate", "8mbit", "burst", "32kb",
                              "latency", "1000ms"}),
             QString());
    pictureage::Settings settings;
    // The first connection fills the camera's send buffer until the first jump, which comes
    // after a span of weighing and the time behind: the picture is measured after it.
    settings.Warmup = 4s;
    settings.Measured = 12s;
    const pictureage::Result result = pictureage::Measure(settings);
    Run(Tool("tc"), {"qdisc", "del", "dev", "lo", "root"});

    const double median = Quantile(result.AgesMs, 0.5);
    const QString figures = QStringLiteral("median age %1 ms, 99th percentile %2 ms, %3 of %4 frames shown, %5 jumps")
                                .arg(median)
                                .arg(Quantile(result.AgesMs, 0.99))
                                .arg(result.AgesMs.size())
                                .arg(result.Written)
                                .arg(result.Jumps);
    qInfo("%s", qPrintable(figures));
    QVERIFY2(!result.AgesMs.empty(), "no picture shown");
    QVERIFY2(median < 500, qPrintable(figures));
    // The picture still moves: at least a quarter of the frames the camera wrote.
    QVERIFY2(result.AgesMs.size() * 4 >= std::size_t(result.Written), qPrintable(figures));
    // It jumped, and no more often than once in the interval over the whole run.
    const auto run = settings.Warmup + settings.Measured;
    QVERIFY2(result.Jumps >= 1, qPrintable(figures));
    QVERIFY2(result.Jumps <= int(run / LagPolicy::JumpInterval) + 1, qPrintable(figures));
    QCOMPARE(result.Connections, result.Jumps + 1);
    // A jump is no failure: nothing read on the connection closed is taken for a bad frame.
    QCOMPARE(result.Errors, QStringList());
}

int main(int argc, char** argv)
{
    // Outside its namespace, the test runs itself again inside one of its own when it may.
    if (qEnvironmentVariableIsEmpty(InNamespace)) {
        QCoreApplication probe(argc, argv);
        QProcess check;
        check.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")});
        if (check.waitForFinished(CommandTimeoutMs) && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0) {
            QProcess inside;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(InNamespace), QStringLiteral("1"));
            inside.setProcessEnvironment(environment);
            inside.setProcessChannelMode(QProcess::ForwardedChannels);
            QStringList arguments{QStringLiteral("-n"), QCoreApplication::applicationFilePath()};
            arguments += QCoreApplication::arguments().mid(1);
            inside.start(QStringLiteral("unshare"), arguments);
            constexpr int RunTimeoutMs = 100000;
            if (!inside.waitForFinished(RunTimeoutMs)) {
                inside.kill();
                inside.waitForFinished(CommandTimeoutMs);
                return 1;
            }
            return inside.exitStatus() == QProcess::NormalExit ? inside.exitCode() : 1;
        }
    }
    QCoreApplication app(argc, argv);
    tst_NarrowLink test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_narrowlink.moc"
