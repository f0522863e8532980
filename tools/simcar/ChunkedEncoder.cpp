/*
 * Collects body bytes in FPending and cuts them into chunks, with FNext carrying the place in the
 * size cycle from one Encode call to the next. Finish must come last, once per body.
 */
#include "tools/simcar/ChunkedEncoder.h"

#include <stdexcept>

namespace simcar {

ChunkedEncoder::ChunkedEncoder(std::vector<std::size_t> sizes) : FSizes(std::move(sizes))
{
    for (const std::size_t size : FSizes)
        if (size == 0)
            throw std::invalid_argument("a chunk size of 0 would end the body");
    if (FSizes.empty())
        throw std::invalid_argument("no chunk sizes");
}

QByteArray ChunkedEncoder::Chunk(const char* data, std::size_t size)
{
    // The size line is hexadecimal, so 1000 bytes are announced as "3e8".
    return QByteArray::number(qulonglong(size), 16) + "\r\n" + QByteArray(data, qsizetype(size)) + "\r\n";
}

QByteArray ChunkedEncoder::Encode(const QByteArray& body)
{
    FPending += body;
    QByteArray wire;
    qsizetype at = 0;
    // With the default sizes, a first body of 1100 bytes yields chunks of 1000 and 37; the other
    // 63 wait until 4096 are there.
    while (FPending.size() - at >= qsizetype(FSizes[FNext])) {
        const std::size_t size = FSizes[FNext];
        wire += Chunk(FPending.constData() + at, size);
        at += qsizetype(size);
        FNext = (FNext + 1) % FSizes.size();
    }
    FPending.remove(0, at);
    return wire;
}

QByteArray ChunkedEncoder::Finish()
{
    QByteArray wire;
    if (!FPending.isEmpty())
        wire = Chunk(FPending.constData(), std::size_t(FPending.size()));
    FPending.clear();
    return wire + "0\r\n\r\n";
}

} // namespace simcar
