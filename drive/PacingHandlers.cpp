// The two command records, their commit, and the 10 ms pacing of stick and colour records.
#include "link/TRCSocket.h"
#include "platform/core/Timer.h"
#include "shell/Unit1.h"

void TfrmMain::CommitPack()
{
    PendingPack = CurrentPack;
}

void TfrmMain::TimerMoveTimer(QObject*)
{
    // Disarm first: a failed send is not retried; the next paced input arms the timer again.
    TimerMove->SetEnabled(false);
    Send(PendingPack, int(PackRecSize));
}

void TfrmMain::Send(PackRec Data, int Len)
{
    if (LinkSocket)
        LinkSocket->Send(Data, Len);
}
