/*
 * Walks through bytes already received, part by part, keeping just the newest whole image and
 * counting how many were whole. It stops where the reader has nothing more, at an overlong line or
 * header, or at an unfinished image, whose step is handed back for the caller to go on from.
 */
#include "camera/LateFrames.h"

LateFrames ReadLateFrames(MultipartReader& reader, QByteArrayView bytes)
{
    using Next = MultipartReader::Next;
    LateFrames late;
    for (;;) {
        const MultipartReader::Step step = reader.ReadOn(bytes.sliced(late.Used));
        late.Used += step.Used;
        const QByteArrayView body = bytes.sliced(late.Used);
        qsizetype taken = 0; // the image's bytes, and for one without a length what surrounds it
        switch (step.What) {
        case Next::Image:
            // Used already covers the header but none of the image, so it points at the image's
            // first byte.
            if (body.size() < step.Length) {
                late.Next = step;
                return late;
            }
            late.Newest = body.first(step.Length);
            taken = step.Length;
            break;
        case Next::UnsizedImage: {
            UnsizedPartScanner part;
            taken = part.Scan(body);
            if (taken == UnsizedPartScanner::NeedMore) {
                late.Next = step;
                // The scanner goes along with the step, keeping the state of its scan so far.
                late.Scanner = part;
                return late;
            }
            if (taken == 0)
                continue; // no image: the bytes are read on as lines
            late.Newest = body.sliced(part.ImageStart(), part.ImageEnd() - part.ImageStart());
            break;
        }
        case Next::Nothing:
            return late;
        case Next::HeaderTooLong:
        case Next::LineTooLong:
            late.Next = step;
            return late;
        }
        ++late.Whole;
        late.Used += taken;
        reader.ImageDelivered();
    }
}
