#include "link/TRCSocket.h"

#include <algorithm>

namespace {

SocketOptions LinkSocketOptions()
{
    SocketOptions options;
    // Each record must leave at once; Nagle would hold it back behind the previous one's ACK
    // and break the 10 ms pacing of the sticks.
    options.NoDelay = true;
    options.ConnectTimeout = LinkConnectTimeout;
    options.SendTimeout = LinkSendTimeout;
    options.SendBufferSize = LinkSendBufferSize;
    return options;
}

} // namespace

TRCSocket::TRCSocket() : FClientSocket(LinkSocketOptions()), port(VehicleCommandPort)
{
}

void TRCSocket::Send(PackRec data, int len)
{
    if (!Connected)
        DoConnect();
    const PackBytes bytes = EncodePackRec(data);
    const auto count = std::size_t(std::clamp(len, 0, int(PackRecSize)));
    try {
        FClientSocket.Send(bytes.data(), count);
    } catch (const ESocketError&) {
        // A connection that failed a send is of no further use (reset by the car, or stalled
        // with a record torn in half by the time-out): drop it and connect afresh next time.
        FClientSocket.Close();
        Connected = false;
        throw;
    }
}

void TRCSocket::DoConnect()
{
    FClientSocket.Connect(ip, port);
    Connected = true;
}
