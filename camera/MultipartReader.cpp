#include "camera/MultipartReader.h"

#include "camera/UnsizedPart.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <cstring>

namespace {

const QString ContentLengthPrefix = QStringLiteral("content-length:");

QString LowerAscii(QString text)
{
    for (QChar& c : text)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return text;
}

// A decimal 32-bit integer with an optional sign; fallback when the text is anything else.
qint32 ToInt32Def(const QString& text, qint32 fallback)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    if (i == text.size())
        return fallback;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return fallback;
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > qint64(INT32_MAX) + 1)
            return fallback;
    }
    value = negative ? -value : value;
    return value < INT32_MIN || value > INT32_MAX ? fallback : qint32(value);
}

// A line's bytes as the line client reads them: ASCII as it is, every other byte U+FFFD.
QString LineText(QByteArrayView bytes)
{
    QString line(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        line[i] = byte < 0x80 ? QChar(byte) : QChar(QChar::ReplacementCharacter);
    }
    return line;
}

} // namespace

void MultipartReader::Restart()
{
    FLastLine.clear();
    FPendingLength = 0;
    FBlock = {};
}

MultipartReader::Step MultipartReader::Line(const QString& raw)
{
    QString line = TrimControls(LowerAscii(raw));
    if (line.startsWith(ContentLengthPrefix)) {
        line = TrimControls(line.mid(ContentLengthPrefix.size()));
        FPendingLength = ToInt32Def(line, 0);
        FBlock.HasLength = true;
    }
    FLastLine = line;
    if (!line.isEmpty()) {
        ++FBlock.Lines;
        FBlock.IsPart = FBlock.IsPart || line.startsWith(u"--");
        FBlock.Bytes += raw.size();
    }
    if (FBlock.Lines > MaxHeadLines || FBlock.Bytes > MaxHeadBytes)
        return {Next::HeaderTooLong};
    if (FLastLine.isEmpty() && FPendingLength > 0) {
        FBlock = {};
        return {Next::Image, FPendingLength};
    }
    if (FLastLine.isEmpty() && FBlock.Lines > 0) {
        const bool unsized = FBlock.IsPart && !FBlock.HasLength;
        FBlock = {};
        if (unsized)
            return {Next::UnsizedImage};
    }
    return {};
}

MultipartReader::Step MultipartReader::LineFailed()
{
    if (FLastLine.isEmpty() && FPendingLength > 0) {
        FBlock = {};
        return {Next::Image, FPendingLength};
    }
    return {};
}

MultipartReader::Found MultipartReader::ReadOn(QByteArrayView bytes)
{
    qsizetype pos = 0;
    for (;;) {
        const qsizetype searchEnd = std::min(bytes.size(), pos + MaxLineLength + 1);
        const void* lf = std::memchr(bytes.data() + pos, '\n', size_t(searchEnd - pos));
        if (!lf)
            return {Next::Nothing, 0, 0, pos};
        const qsizetype lineEnd = static_cast<const char*>(lf) - bytes.data();
        qsizetype length = lineEnd - pos;
        if (length > 0 && bytes[lineEnd - 1] == '\r')
            --length;
        const Step step = Line(LineText(bytes.sliced(pos, length)));
        pos = lineEnd + 1;
        switch (step.What) {
        case Next::Nothing:
            break;
        case Next::HeaderTooLong:
            return {Next::HeaderTooLong, 0, 0, pos};
        case Next::Image:
            if (bytes.size() - pos < step.Length)
                return {Next::Nothing, 0, 0, pos};
            ImageDelivered();
            return {Next::Image, pos, pos + step.Length, pos + step.Length};
        case Next::UnsizedImage: {
            UnsizedPartScanner part;
            const qsizetype taken = part.Scan(bytes.sliced(pos));
            if (taken == UnsizedPartScanner::NeedMore)
                return {Next::Nothing, 0, 0, pos};
            if (taken > 0)
                return {Next::Image, pos + part.ImageStart(), pos + part.ImageEnd(), pos + taken};
            break; // no image: the bytes are read on as lines
        }
        }
    }
}
