#include "shell/App.h"

#include "platform/console/CommandLine.h"
#include "platform/core/ErrorReport.h"
#include "platform/core/ProcessSignals.h"
#include "platform/core/StreamSocket.h"
#include "platform/core/WakeSignal.h"
#include "platform/widgets/ErrorBox.h"
#include "shell/MainWindow.h"

#include <QApplication>
#include <QIcon>
#include <QStringList>
#include <memory>

namespace {

// A session that ends (logout, shutdown, Ctrl+C in a terminal) sends SIGTERM or SIGINT: end the
// event loop as if the window had been closed, so the window's end runs (the camera stops)
// instead of the process vanishing mid-frame.
void QuitOnSignals(QApplication& app)
{
    WakeSignal* quit = nullptr;
    try {
        quit = new WakeSignal; // never freed: a signal may come until the process has ended
    } catch (const Exception&) {
        return; // no pipe left: the signals keep their default action
    }
    quit->Watch(&app, [] { QApplication::quit(); });
    RaiseOnQuitSignals(*quit);
}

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

// What --help says: the window has no options of its own.
constexpr char Usage[] =
    "Usage: drovik [--help | --version]\n"
    "Opens the window of Drovik, the remote controller for a camera-carrying robot car on the\n"
    "local network. It takes no options: the car's address, the reversal of either stick and\n"
    "the camera switch are kept in the settings file, Harvex.ini in your documents folder.\n"
    "See 'man drovik'.\n";

int RunApplication(int argc, char* argv[], const WindowPorts& ports)
{
    // Answered before Qt starts, so that they need no display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const auto code = AnswerHelpOrVersion(QStringLiteral("drovik"), arguments, QString::fromLatin1(Usage)))
        return *code;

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
    SetErrorBoxOwner(window.get());
    window->show();
    return QApplication::exec();
}
