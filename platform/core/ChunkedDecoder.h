#pragma once
// Decodes an HTTP chunked body as its bytes arrive, in pieces cut anywhere: chunk-size lines
// (hexadecimal, extensions after ';' ignored), chunk data, the line end after each chunk's data,
// the last chunk (size 0) and its trailer lines up to the empty line. Lines end in CR LF or in
// LF alone. No socket: bytes in, the body's bytes out.
#include "platform/core/Exception.h"

#include <QByteArray>
#include <QByteArrayView>

// The bytes are not a chunked body: a size line without a size, data not followed by a line
// end, a line longer than the decoder accepts.
class EChunkFraming : public Exception {
public:
    using Exception::Exception;
};

class ChunkedDecoder {
public:
    // The longest chunk-size or trailer line accepted (up to its LF, a CR before it included),
    // and the largest chunk.
    static constexpr qsizetype MaxLineLength = 1024;
    static constexpr qint64 MaxChunkSize = qint64(1) << 40;

    // Decodes input, appending the body's bytes to body. Returns how many bytes of input it
    // took: all of them, unless the body ends among them; what follows the body is not taken.
    // Takes nothing once the body has ended. Throws EChunkFraming at bad framing, after
    // appending what it decoded before it; the decoder is then of no further use until Reset.
    qsizetype Decode(QByteArrayView input, QByteArray& body);

    // Whether the last chunk and its trailer have been read.
    bool Finished() const { return FStep == Step::Finished; }

    // Ready for the start of a new body.
    void Reset();

private:
    enum class Step { Size, Data, DataEnd, Trailer, Finished };
    void EndOfLine();

    Step FStep = Step::Size;
    qint64 FLeft = 0; // bytes of the current chunk's data still to come
    QByteArray FLine; // the line read so far (size, data end or trailer)
};
