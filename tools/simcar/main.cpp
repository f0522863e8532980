// drovik-simcar: a simulated car on the loopback address. See SimCarUsage() for the options.
#include "platform/console/CommandLine.h"
#include "platform/console/Console.h"
#include "tools/simcar/SimCar.h"

#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>

using namespace simcar;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SIMCAR_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(SIMCAR_TSAN)
// Qt's raster painter spreads large fills over Qt's own thread pool, whose locks
// ThreadSanitizer cannot see in a Qt that was not built with it, so every frame drawn would be
// reported. Races between our own threads have no Qt frame on their stacks and stay reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\nrace:libQt6Gui.so\n";
}
#endif

namespace {

// Waits for SIGINT or SIGTERM, or until the duration (if any) has passed. SIGUSR1 and SIGUSR2
// meanwhile stop and start the camera.
void WaitForEnd(const sigset_t& caughtSignals, const std::optional<double>& duration, SimCar& car)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::nanoseconds(std::int64_t(duration.value_or(0) * 1e9));
    for (;;) {
        int caught = -1;
        if (!duration) {
            if (sigwait(&caughtSignals, &caught) != 0)
                continue;
        } else {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left.count() <= 0)
                return;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            const timespec wait{seconds.count(), long((left - seconds).count())};
            caught = sigtimedwait(&caughtSignals, nullptr, &wait);
            if (caught < 0)
                continue;
        }
        if (caught == SIGUSR1) {
            car.StopCamera();
        } else if (caught == SIGUSR2) {
            try {
                car.StartCamera();
            } catch (const NetError& error) {
                PrintError(QStringLiteral("drovik-simcar: %1").arg(QString::fromStdString(error.what())));
            }
        } else {
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Every thread inherits the blocked signals; only the main thread takes them, by waiting.
    sigset_t caughtSignals;
    sigemptyset(&caughtSignals);
    for (const int number : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2})
        sigaddset(&caughtSignals, number);
    pthread_sigmask(SIG_BLOCK, &caughtSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    const QString program = QStringLiteral("drovik-simcar");
    SimCarOptions options;
    try {
        options = ParseSimCarOptions(app.arguments().mid(1));
    } catch (const UsageError& error) {
        return ReportUsageError(program, error);
    }
    if (options.Request != ProgramRequest::Run)
        return AnswerRequest(program, options.Request, SimCarUsage());
    try {
        SimCar car(options);
        PrintLine(QStringLiteral("command port: %1").arg(car.CommandPort()));
        PrintLine(QStringLiteral("camera port: %1").arg(car.CameraPort()));
        car.Start();
        WaitForEnd(caughtSignals, options.Duration, car);
        car.Stop();
        PrintLine(QStringLiteral("stopped"));
    } catch (const NetError& error) {
        PrintError(QStringLiteral("drovik-simcar: %1").arg(QString::fromStdString(error.what())));
        return 1;
    }
    return 0;
}
