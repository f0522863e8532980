// drovik-camprobe: watches a camera stream with Drovik's own stream client and tells what came.
// See ProbeUsage() for the command line.
#include "camera/StreamWorkerList.h"
#include "platform/console/CommandLine.h"
#include "platform/console/Console.h"
#include "platform/core/ErrorReport.h"
#include "platform/core/Exception.h"
#include "platform/core/ProcessSignals.h"
#include "platform/core/WakeSignal.h"
#include "tools/camprobe/FrameTally.h"
#include "tools/camprobe/Probe.h"
#include "tools/camprobe/ProbeOptions.h"

#include <QCoreApplication>
#include <QTimer>
#include <memory>

int main(int argc, char** argv)
{
    IgnoreBrokenPipes();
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

    // Ctrl+C (or SIGTERM) ends the watching early and still prints the summary; a second one
    // ends the program at once. Never freed: a signal may come until the process has ended.
    WakeSignal* endSignals = nullptr;
    try {
        endSignals = new WakeSignal;
        RaiseOnQuitSignals(*endSignals, QuitSignalsCaught::FirstOnly);
    } catch (const Exception&) {
        // no pipe left: the signals keep their default action
    }

    int code = 1;
    {
        Probe probe(options);
        QObject stopper;
        if (endSignals)
            endSignals->Watch(&stopper, [&probe, endSignals] {
                endSignals->Drain();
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
