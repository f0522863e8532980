// The window's side of the two command records and the 10 ms pacing (drive/DriveControl), and
// Send, the one way a record goes to the car.
#include "link/TRCSocket.h"
#include "platform/pad/GamePad.h"
#include "shell/MainWindow.h"

void TfrmMain::TimerMoveTimer(QObject*)
{
    // What the game pad did since it was last read goes with this record, as a pointer's moves
    // in the period would. A button it pressed meanwhile has sent its record and armed the next
    // tick (its paced record follows a period after it, as a click's does): this one is over.
    const auto armings = Drive.Armings();
    if (Pad)
        Pad->PacingTick();
    if (Drive.Armings() != armings)
        return;
    Drive.SendPaced();
}

void TfrmMain::Send(PackRec Data, int Len, SendIntent Intent)
{
    if (LinkSocket)
        Outage.Send(*LinkSocket, Data, Len, Intent);
}
