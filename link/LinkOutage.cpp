#include "link/LinkOutage.h"

#include "link/TRCSocket.h"

template <class Attempt>
void LinkOutage::Try(Attempt&& attempt)
{
    try {
        attempt();
    } catch (...) {
        FDown = true;
        throw;
    }
    FDown = false;
}

void LinkOutage::Send(TRCSocket& link, const PackRec& record, int len, SendIntent intent)
{
    if (FDown && intent == SendIntent::Routine)
        return;
    Try([&] { link.Send(record, len); });
}

void LinkOutage::Open(TRCSocket& link)
{
    Try([&] { link.Open(); });
}
