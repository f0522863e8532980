#pragma once
// What the lines of a camera's multipart stream mean, without a socket: a part's header block,
// its "content-length:" line (any letter case, after leading blanks, the colon right after the
// name), the empty line before its body. The stream worker gives it every line it reads and is
// told what to read next: an image of N bytes, an image without a length (found by its own
// markers), a header block too long to be one, or nothing yet. Over bytes already at hand it
// finds the images the same way (ReadOn).
#include <QByteArrayView>
#include <QString>

class MultipartReader {
public:
    // A header block (the lines since the last empty line) longer than this is no part.
    static constexpr int MaxHeadLines = 100;
    static constexpr qsizetype MaxHeadBytes = 64 * 1024;
    // A line longer than this (without its LF) cannot be read (as the line client's).
    static constexpr qsizetype MaxLineLength = 16384;

    enum class Next {
        Nothing,       // read the next line
        Image,         // read Length bytes: the image
        UnsizedImage,  // a part without a length ended its header block: its image follows
        HeaderTooLong, // the lines since the last empty one are too many or too long
    };
    struct Step {
        Next What = Next::Nothing;
        qint32 Length = 0;
    };

    // A new connection: no line read, no length pending, no header block.
    void Restart();

    // A line was read (without its line end; bytes of 0x80 and above as U+FFFD). Padded
    // lengths count; 0, negative, non-numeric and lengths beyond 32 bits give no image.
    Step Line(const QString& raw);
    // A line read failed: the last line stays what it was, so an image whose empty line was
    // read already is read now.
    Step LineFailed();
    // The image of the pending length was handed over: no length is pending any more. (After
    // a failed image read it stays pending.)
    void ImageDelivered() { FPendingLength = 0; }

    qint32 PendingLength() const { return FPendingLength; }
    const QString& LastLine() const { return FLastLine; }

    // Reads on through bytes that follow the last line or image given to this reader, line by
    // line as the worker does, to the first whole image. Found::What is Image (the image lies
    // at [ImageStart, ImageEnd), and Used bytes are read with it), HeaderTooLong, or Nothing
    // when the bytes end first (or hold a line too long to read); the reader is then left where
    // they ended, so give it a copy when more bytes may come.
    struct Found {
        Next What = Next::Nothing;
        qsizetype ImageStart = 0;
        qsizetype ImageEnd = 0;
        qsizetype Used = 0;
    };
    Found ReadOn(QByteArrayView bytes);

private:
    // The header lines read since the last empty line: a part's header block (it holds a
    // boundary line, after whatever bytes a camera left behind its last image), or whatever
    // the server sends in place of one.
    struct HeaderBlock {
        int Lines = 0;
        qsizetype Bytes = 0;
        bool IsPart = false;
        bool HasLength = false;
    };

    QString FLastLine; // lower-cased and trimmed; after a length line, the length's text
    qint32 FPendingLength = 0;
    HeaderBlock FBlock;
};
