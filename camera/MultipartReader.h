#pragma once
// What the bytes of a camera's multipart stream mean, without a socket: a part's header block,
// its "content-length:" line (any letter case, after leading blanks, the colon right after the
// name), the empty line before its body. It reads on through the bytes the stream worker has
// received, line by line (ByteLines), and tells it what to read next: an image of N bytes, an
// image without a length (found by its own markers), a header block too long to be one, a
// line too long to read, or nothing yet. The image bytes themselves it leaves to the worker.
#include <QByteArrayView>

class MultipartReader {
public:
    // A header block (the lines since the last empty line) longer than this is no part.
    static constexpr int MaxHeadLines = 100;
    static constexpr qsizetype MaxHeadBytes = 64 * 1024;

    enum class Next {
        Nothing,       // the bytes hold no further line: read on when more have come
        Image,         // the image follows: Length bytes
        UnsizedImage,  // a part without a length ended its header block: its image follows
        HeaderTooLong, // the lines since the last empty one are too many or too long
        LineTooLong,   // no line end within the line limit: the bytes read are dropped
    };
    struct Step {
        Next What = Next::Nothing;
        qint32 Length = 0;  // Image: its length
        qsizetype Used = 0; // the bytes read: whole lines, or a line too long to read
    };

    // A new connection: no line read, no length pending, no header block.
    void Restart();

    // Reads on through bytes that follow the last bytes read (after an image, its end), line
    // by line, up to the first line that asks for something to be done, or to the last whole
    // line. Padded lengths count; 0, negative, non-numeric and lengths beyond 32 bits give no
    // image.
    Step ReadOn(QByteArrayView bytes);
    // A line could not be read (the connection closed in the middle of it, or it was too long):
    // the last line stays what it was, so an image whose empty line was read already is read now.
    Step LineFailed();
    // The image of the pending length was handed over: no length is pending any more. (After
    // a failed image read it stays pending.)
    void ImageDelivered() { FPendingLength = 0; }

private:
    Step Line(QByteArrayView raw);

    // The header lines read since the last empty line: a part's header block (it holds a
    // boundary line, after whatever bytes a camera left behind its last image), or whatever
    // the server sends in place of one.
    struct HeaderBlock {
        int Lines = 0;
        qsizetype Bytes = 0;
        bool IsPart = false;
        bool HasLength = false;
    };

    bool FLastLineEmpty = true; // the last line read was empty (blanks and controls alone)
    qint32 FPendingLength = 0;
    HeaderBlock FBlock;
};
