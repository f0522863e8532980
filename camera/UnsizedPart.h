#pragma once
// Finds the image of a multipart part that came without a Content-Length line, as the common
// hobby camera servers send them: the JPEG runs from its start marker to its end marker. The
// image is complete as soon as its end marker is there, whether or not the next boundary line
// follows, so a camera that pauses after an image has it shown at once.
//
// The image is found by the JPEG's own structure (segment lengths, then the entropy-coded data
// up to a marker), not by searching for the first end marker: an Exif thumbnail inside the
// image carries end markers of its own. Nor does a boundary line end it: the same bytes may
// stand inside the image's data.
#include <QByteArrayView>

class UnsizedPartScanner {
public:
    // Not a byte count: more input is needed to decide (LineClient::NeedMore).
    static constexpr qsizetype NeedMore = -1;

    // Given every byte of the part's body read so far (always from the same first byte, longer
    // each time), returns how many bytes the part takes, or NeedMore. Blanks and line breaks may
    // stand before the start marker; when something else stands there, the body is no image and
    // nothing is taken (0).
    qsizetype Scan(QByteArrayView body);

    // Once Scan has returned a count above 0: where the image lies within those bytes.
    qsizetype ImageStart() const { return FStart; }
    qsizetype ImageEnd() const { return FEnd; }

private:
    enum class Phase { Lead, Segments, Entropy, Done };

    qsizetype ScanSegments(QByteArrayView body);
    qsizetype ScanEntropy(QByteArrayView body);

    Phase FPhase = Phase::Lead;
    qsizetype FPos = 0;
    qsizetype FStart = 0;
    qsizetype FEnd = 0;
    qsizetype FTaken = 0;
};
