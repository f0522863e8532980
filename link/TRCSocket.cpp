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
    const PackBytes bytes = EncodePackRec(data);
    const auto count = std::size_t(std::clamp(len, 0, int(PackRecSize)));
    // A car that restarted has closed its end of the old connection. A record written into it
    // would be taken by our system and lost (the car's side answers it with a reset), so the
    // record goes on a new connection right away.
    if (Connected && FClientSocket.PeerClosed())
        Disconnect();
    if (!Connected) {
        DoConnect();
        Write(bytes, count);
        return;
    }
    try {
        Write(bytes, count);
    } catch (const ESocketTimeout&) {
        // The car took nothing for the whole send time-out: a new connection would only be
        // another place for records that nobody reads, after another wait.
        throw;
    } catch (const ESocketError&) {
        // The car dropped the connection, which only a send finds out: try once more at once.
        DoConnect();
        Write(bytes, count);
    }
}

void TRCSocket::Open()
{
    if (Connected && !FClientSocket.PeerClosed())
        return;
    Disconnect();
    DoConnect();
}

void TRCSocket::Disconnect()
{
    FClientSocket.Close();
    Connected = false;
}

void TRCSocket::DoConnect()
{
    FClientSocket.Connect(ip, port);
    Connected = true;
}

void TRCSocket::Write(const PackBytes& bytes, std::size_t count)
{
    try {
        FClientSocket.Send(bytes.data(), count);
    } catch (const ESocketError&) {
        // A connection that failed a send is of no further use (reset by the car, or stalled
        // with a record torn in half by the time-out): drop it and connect afresh next time.
        Disconnect();
        throw;
    }
}
