#pragma once
// What the probe learns from the frames: counts, byte sizes, pixel sizes, and whether each frame
// decodes as a picture.
#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

struct FrameVerdict {
    bool Decoded = false;
    QSize Size;        // the picture's pixel size when it decoded
    QByteArray Format; // the image format the reader found, such as "jpeg"
    QString Problem;   // why it did not decode
};

// Decodes one frame as the camera view does: a frame the view would not show (no image, or a
// damaged one: truncated, corrupt data) counts as not decoded.
FrameVerdict DecodeFrame(const QByteArray& bytes);

class FrameTally {
public:
    // A frame with bytes in it; decodes and counts it.
    FrameVerdict Add(const QByteArray& frame);
    // A frame stream without bytes: the worker's sign for "no picture".
    void AddEmpty() { ++FEmpty; }

    int Received() const { return FReceived; }
    int Decoded() const { return FDecoded; }

    // The summary lines, with the rate over the given time.
    QStringList Summary(double seconds) const;

private:
    int FReceived = 0;
    int FDecoded = 0;
    int FEmpty = 0;
    qint64 FMinBytes = 0;
    qint64 FMaxBytes = 0;
    qint64 FTotalBytes = 0;
    std::vector<std::pair<QSize, int>> FSizes; // distinct pixel sizes in order of arrival, with counts
};
