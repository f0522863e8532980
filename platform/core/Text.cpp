/*
 * Trims blanks and control characters off text and narrows text to 7-bit bytes. The trims share
 * two index scans built on one character test, and copy into a new string only once the range to
 * keep is known.
 */
#include "platform/core/Text.h"

namespace {

bool Dropped(QChar c, TrimSet set)
{
    if (c.unicode() <= u' ')
        return true;
    return set == TrimSet::AllControls && c.category() == QChar::Other_Control;
}

qsizetype FirstKept(QStringView text, TrimSet set)
{
    qsizetype first = 0;
    while (first < text.size() && Dropped(text[first], set))
        ++first;
    return first;
}

qsizetype EndKept(QStringView text, TrimSet set)
{
    qsizetype end = text.size();
    while (end > 0 && Dropped(text[end - 1], set))
        --end;
    return end;
}

} // namespace

QString TrimControls(QStringView text, TrimSet set)
{
    // The end is cut first, as a view: for text of blanks alone EndKept gives 0, and the start
    // scan gets an empty view.
    return TrimControlsStart(text.left(EndKept(text, set)), set);
}

QString TrimControlsStart(QStringView text, TrimSet set)
{
    return text.mid(FirstKept(text, set)).toString();
}

QString TrimControlsEnd(QStringView text, TrimSet set)
{
    return text.left(EndKept(text, set)).toString();
}

QByteArray ToAscii7(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text)
        bytes.append(c.unicode() <= 0x7F ? char(c.unicode()) : '?');
    return bytes;
}
