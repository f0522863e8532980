#include "shell/App.h"

#include "platform/core/ErrorReport.h"
#include "platform/core/StreamSocket.h"
#include "platform/widgets/ErrorBox.h"
#include "shell/Unit1.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <memory>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// A session that ends (logout, shutdown, Ctrl+C in a terminal) sends SIGTERM or SIGINT: end the
// event loop as if the window had been closed, so the window's end runs (the camera stops)
// instead of the process vanishing mid-frame.
int QuitPipe[2] = {-1, -1};

void OnQuitSignal(int)
{
    const char c = 1;
    (void)!::write(QuitPipe[1], &c, 1);
}

void QuitOnSignals(QApplication& app)
{
    if (::pipe(QuitPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(QuitPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
#else
void QuitOnSignals(QApplication&) {}
#endif

} // namespace

int RunApplication(int argc, char* argv[])
{
    return RunApplication(argc, argv, WindowPorts());
}

int RunApplication(int argc, char* argv[], const WindowPorts& ports)
{
    const SocketLayer sockets; // the car link needs the socket layer for the process's whole life
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("drovik"));
    // No application display name: Qt would append it to the window's caption in the title bar.
    QuitOnSignals(app);
    InstallErrorBox(QStringLiteral("Drovik"));
    // Qt 6 is aware of per-monitor display scaling by itself: every size is in logical pixels.
    // A desktop window has no orientation to declare; on a device that rotates, the window's
    // landscape shape is what keeps it in landscape.

    std::unique_ptr<TfrmMain> window;
    try {
        window = std::make_unique<TfrmMain>(ports);
    } catch (...) {
        // A failure while creating the window (reading the settings) ends the start.
        ReportCurrentException();
        return 1;
    }
    window->show();
    return QApplication::exec();
}
