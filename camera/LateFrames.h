#pragma once
// The images that have come whole while the owner was busy with the last one. An owner that
// wants the newest picture rather than every frame (the view) has all but the newest of them
// passed over. They are found by reading on with the stream's own multipart reader through the
// bytes received already, so nothing is read twice: the stream worker takes the newest image
// out of those bytes and goes on from where the reader stopped.
#include "camera/MultipartReader.h"
#include "camera/UnsizedPart.h"

struct LateFrames {
    int Whole = 0;         // whole images found
    QByteArrayView Newest; // the last of them, within the bytes given
    qsizetype Used = 0;    // the bytes read: the images and every whole line after the last one
    // What the reader asked for where the bytes stopped being enough: an image not yet whole
    // (for one without a length, Scanner holds the scan of its bytes so far), a header block or
    // a line too long. Nothing: read on.
    MultipartReader::Step Next;
    UnsizedPartScanner Scanner;
};

// Reads on with reader through bytes that follow an image it has delivered.
LateFrames ReadLateFrames(MultipartReader& reader, QByteArrayView bytes);
