// The window's side of the two command records and the 10 ms pacing (drive/DriveControl), and
// Send, the one way a record goes to the car.
#include "link/TRCSocket.h"
#include "shell/MainWindow.h"

void TfrmMain::TimerMoveTimer(QObject*)
{
    Drive.SendPaced();
}

void TfrmMain::Send(PackRec Data, int Len, SendIntent Intent)
{
    if (LinkSocket)
        Outage.Send(*LinkSocket, Data, Len, Intent);
}
