// The setup panel's handlers on the main window.
#include "link/TRCSocket.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"

#include <QLineEdit>

void TfrmMain::btnSetupClick(QObject*)
{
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
    if (LinkSocket->Connected && address != LinkSocket->ip)
        LinkSocket->Disconnect();
    LinkSocket->ip = address;
    // Connect answers at once: a wrong address or a car that is off shows here, with the panel
    // still open to correct the address, not at the first stick move in the middle of driving.
    Outage.Open(*LinkSocket);
    FrameSetup->setVisible(false);
}
