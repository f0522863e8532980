#include "shell/App.h"

#include "platform/core/ErrorReport.h"
#include "platform/core/StreamSocket.h"
#include "platform/widgets/ErrorBox.h"
#include "shell/MainWindow.h"

#include <QApplication>
#include <QIcon>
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

// The icon that the package installs for the desktop entry, in the same sizes, compiled in: a
// build that was never installed shows it too. It lives in a static library: naming its
// resources keeps them in the program.
static QIcon ApplicationIcon()
{
    Q_INIT_RESOURCE(resources);
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/drovik-%1.png").arg(size), QSize(size, size));
    return icon;
}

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
    // The desktop file's name lets a desktop match the window to its menu entry (drovik.desktop).
    QGuiApplication::setDesktopFileName(QStringLiteral("drovik"));
    QApplication::setWindowIcon(ApplicationIcon());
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
