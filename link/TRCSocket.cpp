#include "link/TRCSocket.h"

TRCSocket::TRCSocket() = default;

void TRCSocket::Send(PackRec data, int len)
{
    // Stub until the link is built: drops the record.
    (void)data;
    (void)len;
}

void TRCSocket::DoConnect()
{
}
