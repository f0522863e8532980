#include "tests/soak/SimCarProcess.h"

#include "link/PackRec.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr int CommandPort = 9001;
constexpr int CameraPort = 7777;
constexpr int StopWaitMs = 10000;
constexpr int PortRetryPauseMs = 250;

} // namespace

SimCarProcess::SimCarProcess(QString program, QString workDir, std::chrono::seconds lifetime)
    : FProgram(std::move(program)), FWorkDir(std::move(workDir)), FLifetime(lifetime)
{
}

SimCarProcess::~SimCarProcess()
{
    Stop();
}

QString SimCarProcess::LogPath() const
{
    return FWorkDir + QStringLiteral("/simcar.log");
}

bool SimCarProcess::Start(std::chrono::milliseconds timeout)
{
    Stop();
    ++FStarts;
    FFailure.clear();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QString log = Launch(timeout - std::chrono::milliseconds(clock.elapsed()));
        if (FFailure.isEmpty())
            return true;
        // A port of the car that went down a moment ago may still be held (by the kernel, or by
        // some other program on this machine): that is no fault of the controller; try again.
        if (!log.contains(QStringLiteral("Address already in use")) || clock.elapsed() >= timeout.count())
            return false;
        ++FPortBusyRetries;
        QThread::msleep(PortRetryPauseMs);
    }
}

QString SimCarProcess::Launch(std::chrono::milliseconds timeout)
{
    FFailure.clear();
    FProcess = std::make_unique<QProcess>();
    FProcess->setProgram(FProgram);
    FProcess->setArguments({QStringLiteral("--cmd-port"), QString::number(CommandPort), QStringLiteral("--cam-port"),
                            QString::number(CameraPort), QStringLiteral("--raw"), FWorkDir + QStringLiteral("/commands.raw"),
                            QStringLiteral("--duration"), QString::number(FLifetime.count())});
    // Its output goes to a file: a pipe nobody drains would stall it, and one we drain costs us
    // memory and descriptors that would blur our own figures.
    FProcess->setProcessChannelMode(QProcess::MergedChannels);
    FProcess->setStandardOutputFile(LogPath());
    FProcess->setStandardInputFile(QProcess::nullDevice());
    // Should the soak die without stopping it, the kernel ends it.
    FProcess->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    FProcess->start();
    if (!FProcess->waitForStarted(int(std::max<qint64>(timeout.count(), 1)))) {
        FFailure = QStringLiteral("%1 did not start: %2").arg(FProgram, FProcess->errorString());
        FProcess.reset();
        return QString();
    }
    // It prints both ports once it listens on them.
    QElapsedTimer clock;
    clock.start();
    QFile file(LogPath());
    QString log;
    for (;;) {
        const bool running = FProcess->state() != QProcess::NotRunning;
        if (file.open(QIODevice::ReadOnly)) {
            log = QString::fromUtf8(file.readAll());
            file.close();
        }
        if (log.contains(QStringLiteral("camera port: %1").arg(CameraPort)))
            return log;
        if (!running || clock.elapsed() >= timeout.count())
            break;
        QThread::msleep(20);
    }
    FFailure = QStringLiteral("the simulated car is not listening: %1").arg(log.trimmed());
    Stop();
    return log;
}

void SimCarProcess::Stop()
{
    if (!FProcess)
        return;
    if (FProcess->state() != QProcess::NotRunning) {
        FProcess->terminate();
        if (!FProcess->waitForFinished(StopWaitMs)) {
            FProcess->kill();
            FProcess->waitForFinished(StopWaitMs);
        }
    }
    FProcess.reset();
}

bool SimCarProcess::Running() const
{
    return FProcess && FProcess->state() == QProcess::Running;
}

qint64 SimCarProcess::RecordsReceived() const
{
    return QFileInfo(FWorkDir + QStringLiteral("/commands.raw")).size() / qint64(PackRecSize);
}
