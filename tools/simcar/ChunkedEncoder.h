#pragma once
// HTTP/1.1 chunked transfer coding whose chunk sizes ignore what the body holds: the sizes
// cycle through a fixed list, so chunk borders fall inside part heads, inside images and
// across parts, as a client must be able to take.
#include <QByteArray>
#include <cstddef>
#include <vector>

namespace simcar {

class ChunkedEncoder {
public:
    explicit ChunkedEncoder(std::vector<std::size_t> sizes = {1000, 37, 4096, 5});

    // Takes the next body bytes and returns the wire bytes of every chunk they fill. Bytes
    // that do not fill the next chunk wait for more body.
    QByteArray Encode(const QByteArray& body);
    // The waiting bytes as one last, shorter chunk (if any) and the zero-size chunk that ends
    // the body.
    QByteArray Finish();

private:
    static QByteArray Chunk(const char* data, std::size_t size);

    std::vector<std::size_t> FSizes;
    std::size_t FNext = 0;
    QByteArray FPending;
};

} // namespace simcar
