#include "shell/App.h"

#include "platform/ErrorReport.h"
#include "platform/StreamSocket.h"
#include "shell/Unit1.h"

#include <QApplication>

int RunApplication(int argc, char* argv[])
{
    const SocketLayer sockets; // the car link needs the socket layer for the process's whole life
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("drovik"));
    QApplication::setApplicationDisplayName(QStringLiteral("Drovik"));
    // Qt 6 is aware of per-monitor display scaling by itself: every size is in logical pixels.
    // A desktop window has no orientation to declare; on a device that rotates, the window's
    // landscape shape is what keeps it in landscape.

    std::unique_ptr<TfrmMain> window;
    try {
        window = std::make_unique<TfrmMain>();
    } catch (...) {
        // A failure while creating the window (reading the settings) ends the start.
        ReportCurrentException();
        return 1;
    }
    window->show();
    return QApplication::exec();
}
