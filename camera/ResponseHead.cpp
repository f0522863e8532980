#include "camera/ResponseHead.h"

namespace {

// The text after the first ':' of the first line whose name (the text before it) is name,
// ignoring letter case; not trimmed. Empty when there is no such line.
QString LookUp(const QStringList& lines, QStringView name)
{
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(u':');
        if (colon >= 0 && QStringView(line).left(colon).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1);
    }
    return QString();
}

// The status code of a status line ("HTTP/1.1 200 OK"); 0 when it has none.
int StatusCode(const QString& statusLine)
{
    const QStringList words = statusLine.split(u' ', Qt::SkipEmptyParts);
    bool ok = false;
    const int code = words.value(1).toInt(&ok);
    return ok && words.value(1).size() == 3 ? code : 0;
}

} // namespace

bool HeadTooLong(qsizetype lines, qsizetype bytes)
{
    return lines > ResponseHead::MaxLines || bytes > ResponseHead::MaxBytes;
}

ResponseHead ReadResponseHead(const QStringList& lines, bool credentialsSent)
{
    ResponseHead head;
    qsizetype bytes = 0;
    for (const QString& line : lines)
        bytes += line.size();
    if (HeadTooLong(lines.size(), bytes)) {
        head.What = ResponseHead::Kind::TooLong;
        return head;
    }
    if (lines.isEmpty())
        return head;

    head.StatusLine = lines.first();
    // "401" anywhere after the first character: the status of any protocol version.
    if (head.StatusLine.indexOf(QStringLiteral("401")) >= 1) {
        head.What = ResponseHead::Kind::Challenge;
        head.CredentialsRefused = credentialsSent;
        return head;
    }
    const int status = StatusCode(head.StatusLine);
    head.ErrorStatus = status < 200 || status > 299;
    head.ContentType = LookUp(lines, u"Content-Type");
    head.What = head.ContentType.isEmpty() ? ResponseHead::Kind::NotAStream : ResponseHead::Kind::Stream;
    head.Chunked = LookUp(lines, u"Transfer-Encoding").contains(QStringLiteral("chunked"), Qt::CaseInsensitive);
    return head;
}
