/*
 * Stands in for a network connection with byte arrays from memory. Open loads the next array,
 * Receive hands it out slice by slice and closes at its end, and an abort makes later waits throw.
 */
#include "platform/core/ReplayTransport.h"

#include <algorithm>
#include <cstring>
#include <utility>

ReplayTransport::ReplayTransport(QList<QByteArray> connections, qsizetype sliceSize)
    : FConnections(std::move(connections)), FSliceSize(std::max<qsizetype>(1, sliceSize))
{
}

void ReplayTransport::Open(const QString&, std::uint16_t, std::chrono::milliseconds, Interruption&)
{
    if (FNext == FConnections.size()) {
        // The flag outlasts the exception, so a later Wait or Sleep also learns of the end.
        Abort(); // the input is used up: nothing will connect again
        throw ELineClientAborted();
    }
    FInput = FConnections[FNext++];
    FPos = 0;
    FOpen = true;
}

bool ReplayTransport::Wait(Direction, Clock::time_point)
{
    if (Aborted())
        throw ELineClientAborted();
    return true; // input is always ready, and nothing waits to be written
}

qsizetype ReplayTransport::Receive(char* buffer, qsizetype size)
{
    // Close empties the input, so further calls find 0 equal to 0 and return -1 again.
    if (FPos == FInput.size()) {
        Close(); // the peer's end
        return -1;
    }
    const qsizetype received = std::min({size, FSliceSize, FInput.size() - FPos});
    std::memcpy(buffer, FInput.constData() + FPos, size_t(received));
    FPos += received;
    return received;
}

qsizetype ReplayTransport::Send(const char*, qsizetype size)
{
    // Reports all bytes as sent, so the caller has no rest to send.
    return size;
}

void ReplayTransport::Close()
{
    FOpen = false;
    FInput.clear();
    FPos = 0;
}

bool ReplayTransport::Sleep(Clock::time_point)
{
    return !Aborted();
}
