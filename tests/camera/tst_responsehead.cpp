// The head of the camera's answer as the stream worker judges it, without a socket: the head's
// bytes are cut into lines by the line client's rule and judged as the worker judges them.
#include "camera/ResponseHead.h"
#include "platform/core/ByteLines.h"

#include <QTest>

namespace {

using Kind = ResponseHead::Kind;

// The lines of a head as the worker reads them: up to the first empty line.
QStringList HeadLines(QByteArrayView bytes)
{
    QStringList lines;
    for (;;) {
        const ByteLines::Cut cut = ByteLines::CutLine(bytes);
        // A cut that is no Line ends the list just as an empty line does, so bytes that stop
        // without an empty line still give the lines found before that point.
        if (cut.What != ByteLines::Cut::Kind::Line || cut.Text.isEmpty())
            return lines;
        lines.append(ByteLines::LineText(cut.Text));
        // Used has to cover the line end as well as the text, since a leftover line end would be
        // cut as an empty line next and end the head too early.
        bytes = bytes.sliced(cut.Used);
    }
}

// count lines of filler, each of length bytes (without its line end).
QByteArray Filler(int count, int length)
{
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        // The name counts towards length: for length 20, "X-F0: " takes 6 bytes and 14 fill bytes
        // follow, while "X-F10: " takes 7 and leaves 13. A length shorter than the name would give
        // a longer line than asked for and spoil the sums in the bound rows.
        const QByteArray name = "X-F" + QByteArray::number(i) + ": ";
        text += name + QByteArray(length - name.size(), 'f') + "\r\n";
    }
    return text;
}

// Holds its own line end, so a row adds just one more "\r\n" to close the head.
const QByteArray Multipart("Content-Type: multipart/x-mixed-replace; boundary=frame\r\n");

} // namespace

class tst_ResponseHead : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this with judged() by the _data suffix and runs judged() once for each row.
    void judged_data();
    void judged();
};

void tst_ResponseHead::judged_data()
{
    QTest::addColumn<QByteArray>("head"); // up to and with the empty line
    QTest::addColumn<bool>("credentialsSent");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("errorStatus");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("refused");

    // The leading blank is deliberate: the value is expected exactly as it stands after the colon,
    // not trimmed.
    const QString type = QStringLiteral(" multipart/x-mixed-replace; boundary=frame");
    QTest::newRow("200, CR LF") << "HTTP/1.1 200 OK\r\n" + Multipart + "\r\n" << false << Kind::Stream << false << type
                                << false << false;
    // chopped(2) takes off the CR LF of the header line; of the two LFs put in its place, the
    // first ends that line and the second is the empty line.
    QTest::newRow("200, LF alone") << QByteArray("HTTP/1.0 200 OK\n") + Multipart.chopped(2) + "\n\n" << false
                                   << Kind::Stream << false << type << false << false;
    QTest::newRow("status without a reason") << "HTTP/1.1 204\r\n" + Multipart + "\r\n" << false << Kind::Stream << false
                                             << type << false << false;
    QTest::newRow("blanks doubled in the status line") << "HTTP/1.1  200  OK\r\n" + Multipart + "\r\n" << false
                                                       << Kind::Stream << false << type << false << false;
    // A status line that cannot be read as a good status sets ErrorStatus but does not change the
    // kind: the content type still makes the answer a stream.
    QTest::newRow("status line without a version") << "200 OK\r\n" + Multipart + "\r\n" << false << Kind::Stream << true
                                                   << type << false << false;
    QTest::newRow("four-digit status") << "HTTP/1.1 2000 OK\r\n" + Multipart + "\r\n" << false << Kind::Stream << true
                                       << type << false << false;
    // An error page that names a content type is taken as a stream all the same; the status is told.
    QTest::newRow("404 with a content type") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n")
                                             << false << Kind::Stream << true << " text/html" << false << false;
    QTest::newRow("503 without one") << QByteArray("HTTP/1.1 503 Service Unavailable\r\nServer: cam\r\n\r\n") << false
                                     << Kind::NotAStream << true << "" << false << false;
    QTest::newRow("missing content type") << QByteArray("HTTP/1.1 200 OK\r\nServer: cam\r\n\r\n") << false
                                          << Kind::NotAStream << false << "" << false << false;
    // An empty value counts the same as no header at all, so the kind does not depend on the name
    // merely being there.
    QTest::newRow("empty content type") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type:\r\n\r\n") << false
                                        << Kind::NotAStream << false << "" << false << false;
    QTest::newRow("content type in small letters, value as it is")
        << QByteArray("HTTP/1.1 200 OK\r\ncontent-type:image/jpeg  \r\n\r\n") << false << Kind::Stream << false
        << "image/jpeg  " << false << false;
    QTest::newRow("blank before the colon is another name")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type : image/jpeg\r\n\r\n") << false << Kind::NotAStream << false << ""
        << false << false;
    QTest::newRow("the first content type counts")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: a\r\nContent-Type: b\r\n\r\n") << false << Kind::Stream << false
        << " a" << false << false;
    QTest::newRow("chunked") << "HTTP/1.1 200 OK\r\n" + Multipart + "Transfer-Encoding: chunked\r\n\r\n" << false
                             << Kind::Stream << false << type << true << false;
    QTest::newRow("chunked after another coding, any case")
        << "HTTP/1.1 200 OK\r\n" + Multipart + "transfer-encoding: gzip, Chunked\r\n\r\n" << false << Kind::Stream
        << false << type << true << false;

    // The next two rows judge these same bytes, and only credentialsSent differs: a first 401 asks
    // for credentials, a 401 after they were sent means they were refused. ErrorStatus stays false
    // in both, as a challenge has a kind of its own.
    const QByteArray challenge("HTTP/1.1 401 Unauthorized\r\n"
                               "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n0nce\", qop=\"auth\"\r\n\r\n");
    QTest::newRow("401, no credentials sent yet") << challenge << false << Kind::Challenge << false << "" << false
                                                  << false;
    QTest::newRow("401 to credentials sent: refused") << challenge << true << Kind::Challenge << false << "" << false
                                                      << true;
    // The status is decisive here: the content type neither turns the answer into a stream nor
    // shows up in ContentType, which is expected empty.
    QTest::newRow("401 with a content type is still a challenge") << "HTTP/1.0 401 No\r\n" + Multipart + "\r\n" << false
                                                                  << Kind::Challenge << false << "" << false << false;
    QTest::newRow("200 to credentials sent") << "HTTP/1.1 200 OK\r\n" + Multipart + "\r\n" << true << Kind::Stream
                                             << false << type << false << false;
    // The bytes hold only the empty line, so HeadLines returns an empty list, and that is what
    // NoAnswer stands for.
    QTest::newRow("no line at all") << QByteArray("\r\n") << false << Kind::NoAnswer << false << "" << false << false;

    // The bounds: lines and bytes, line ends not counted; at each and one past it.
    const int lines = ResponseHead::MaxLines;
    const qsizetype bytes = ResponseHead::MaxBytes;
    // The 15 and the 23 below leave out the CR LF, because the byte bound is checked against the
    // line texts alone. They are written out again in the sum for left, so a change to either text
    // must be carried over there.
    const QByteArray status("HTTP/1.1 200 OK\r\n"); // 15 bytes
    const QByteArray type10("Content-Type: text/html\r\n"); // 23 bytes
    // The status line and the content type are two of the lines, so lines - 2 fillers reach the
    // bound exactly and lines - 1 go one past it.
    QTest::newRow("lines at the bound") << status + type10 + Filler(lines - 2, 20) + "\r\n" << false << Kind::Stream
                                        << false << " text/html" << false << false;
    QTest::newRow("lines one past") << status + type10 + Filler(lines - 1, 20) + "\r\n" << false << Kind::TooLong
                                    << false << "" << false << false;
    // What remains for fillers once the status line and the content type are counted. Three
    // fillers take a quarter each, rounded down, and the fourth takes the rest, so the sum is
    // exact: 103 would split into 25, 25, 25 and 28.
    const qsizetype left = bytes - 15 - 23;
    QTest::newRow("bytes at the bound") << status + type10 + Filler(3, int(left / 4)) + Filler(1, int(left - 3 * (left / 4)))
                                               + "\r\n"
                                        << false << Kind::Stream << false << " text/html" << false << false;
    // The same split with one byte more in the last line, so the total is MaxBytes + 1 and only
    // that last line crosses the bound.
    QTest::newRow("bytes one past") << status + type10 + Filler(3, int(left / 4)) + Filler(1, int(left - 3 * (left / 4)) + 1)
                                           + "\r\n"
                                    << false << Kind::TooLong << false << "" << false << false;
}

void tst_ResponseHead::judged()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, credentialsSent);
    QFETCH(Kind, kind);
    QFETCH(bool, errorStatus);
    QFETCH(QString, contentType);
    QFETCH(bool, chunked);
    QFETCH(bool, refused);

    const QStringList lines = HeadLines(head);
    const ResponseHead judged = ReadResponseHead(lines, credentialsSent);
    QCOMPARE(judged.What, kind);
    // A head that is judged keeps its first line unchanged; one that is missing or too long
    // reports no status line. value(0) gives an empty string for an empty list, so the lookup
    // holds for every row.
    QCOMPARE(judged.StatusLine, kind == Kind::NoAnswer || kind == Kind::TooLong ? QString() : lines.value(0));
    QCOMPARE(judged.ErrorStatus, errorStatus);
    QCOMPARE(judged.ContentType, contentType);
    QCOMPARE(judged.Chunked, chunked);
    QCOMPARE(judged.CredentialsRefused, refused);
    // The worker stops reading a head at the first line that makes it too long.
    qsizetype read = 0;
    // -1 means that no line made the head too long. The loop feeds HeadTooLong the count and the
    // running size after each line, as a reader does that cannot see the whole head yet.
    qsizetype stop = -1;
    for (qsizetype i = 0; i < lines.size() && stop < 0; ++i)
        if (HeadTooLong(i + 1, read += lines[i].size()))
            stop = i;
    // Both ways of judging must agree: the check line by line trips exactly for the heads that
    // ReadResponseHead calls too long.
    QCOMPARE(stop >= 0, kind == Kind::TooLong);
    // The rows that are too long pass their bound with the last line only. With MaxLines + 1
    // lines, the check must trip at index MaxLines, not at the bound itself.
    if (stop >= 0)
        QCOMPARE(stop, lines.size() - 1);
}

QTEST_GUILESS_MAIN(tst_ResponseHead)
#include "tst_responsehead.moc"
