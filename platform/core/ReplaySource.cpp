/*
 * Plays back a list of byte arrays in order: Open takes the next one, Receive moves a position
 * through it and Close drops it.
 */
#include "platform/core/ReplaySource.h"

#include <algorithm>
#include <cstring>
#include <utility>

ReplaySource::ReplaySource(QList<QByteArray> connections, qsizetype sliceSize)
    : FConnections(std::move(connections)), FSliceSize(std::max<qsizetype>(1, sliceSize))
{
}

bool ReplaySource::Open()
{
    if (FNext == FConnections.size())
        return false;
    FInput = FConnections[FNext++];
    FPos = 0;
    FOpen = true;
    return true;
}

void ReplaySource::Close()
{
    FOpen = false;
    FInput.clear();
    FPos = 0;
}

qsizetype ReplaySource::Receive(char* buffer, qsizetype size)
{
    // Ten bytes in slices of 4 come out as 4, 4, 2 and then 0.
    const qsizetype received = std::min({size, FSliceSize, FInput.size() - FPos});
    std::memcpy(buffer, FInput.constData() + FPos, size_t(received));
    FPos += received;
    return received;
}
