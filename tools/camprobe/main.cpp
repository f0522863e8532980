// drovik-camprobe: watches a camera stream with Drovik's own stream client and tells what came.
// See ProbeUsage() for the command line.
#include "camera/MJPEGDecoderThread.h"
#include "platform/console/CommandLine.h"
#include "platform/console/Console.h"
#include "platform/core/ErrorReport.h"
#include "tools/camprobe/FrameTally.h"
#include "tools/camprobe/Probe.h"
#include "tools/camprobe/ProbeOptions.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int SignalPipe[2] = {-1, -1};

// Ctrl+C (or SIGTERM) ends the watching early and still prints the summary; a second one ends
// the program at once.
void OnEndSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(SignalPipe[1], &byte, 1);
    std::signal(signal, SIG_DFL);
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Pictures are only decoded, never shown: the core application with Qt Gui's image
    // readers is enough, and no display is needed.
    QCoreApplication app(argc, argv);
    const QString program = QStringLiteral("drovik-camprobe");
    ProbeOptions options;
    try {
        options = ParseProbeOptions(app.arguments().mid(1));
    } catch (const UsageError& error) {
        return ReportUsageError(program, error);
    }
    if (options.Request != ProgramRequest::Run)
        return AnswerRequest(program, options.Request, ProbeUsage());

    SetErrorReporter([](const QString& text) { PrintError(QStringLiteral("drovik-camprobe: ") + text); });

    std::unique_ptr<QSocketNotifier> endSignals;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, SignalPipe) == 0) {
        endSignals = std::make_unique<QSocketNotifier>(SignalPipe[0], QSocketNotifier::Read);
        std::signal(SIGINT, &OnEndSignal);
        std::signal(SIGTERM, &OnEndSignal);
    }

    int code = 1;
    {
        Probe probe(options);
        if (endSignals)
            QObject::connect(endSignals.get(), &QSocketNotifier::activated, [&probe] {
                char byte = 0;
                [[maybe_unused]] const ssize_t got = ::read(SignalPipe[0], &byte, 1);
                RunGuarded([&] { probe.Stop(QStringLiteral("interrupted")); });
            });
        QTimer::singleShot(0, [&probe] {
            bool started = false;
            RunGuarded([&] {
                probe.Start();
                started = true;
            });
            if (!started)
                QCoreApplication::exit(1);
        });
        code = app.exec();
    }
    // Whatever worker is left (one that did not end in time) is cancelled and joined here, before
    // the application goes.
    StopStreamWorkers();
    return code;
}
