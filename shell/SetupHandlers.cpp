// The setup panel's handlers on the main window.
#include "link/TRCSocket.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"

#include <QLineEdit>

void TfrmMain::btnSetupClick(QObject*)
{
    // A panel opened again while a Connect waits stays open when the car answers.
    Outage.DropOnConnected();
    FrameSetup->setVisible(true);
}

void TfrmMain::FrameSetupbtnCloseClick(QObject* Sender)
{
    SaveParam();
    FrameSetup->btnCloseClick(Sender);
}

void TfrmMain::FrameSetupbtnConnectClick(QObject* Sender)
{
    SaveParam();
    btnConnectClick(Sender);
}

void TfrmMain::btnConnectClick(QObject*)
{
    if (!LinkSocket) {
        LinkSocket = std::make_unique<TRCSocket>();
        LinkSocket->port = LinkPort;
    }
    const QString address = FrameSetup->eIP->text();
    // Another address moves the link to that car; the same one keeps the connection as it is.
    if ((LinkSocket->Connected || LinkSocket->Connecting()) && address != LinkSocket->ip) {
        LinkSocket->Disconnect();
        Outage.Forget();
    }
    LinkSocket->ip = address;
    // Connect answers within its bound without holding the window: the panel closes once the
    // car has taken the connection; a wrong address or a car that is off shows one box with
    // the panel still open to correct the address, not at the first stick move in the middle
    // of driving.
    Outage.Open(*LinkSocket, [this] { FrameSetup->setVisible(false); });
}
