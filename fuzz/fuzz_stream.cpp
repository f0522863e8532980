// The camera worker's whole receive path over bytes from memory: response heads (401 with Digest
// challenges, chunked transfer coding, heads without end), parts, "content-length:" lines and
// image reads, parts without a length (found by the JPEG's markers or the boundary line),
// through the same line client decoding and reads as a socket's bytes.
//
// Input: the first byte sets how the bytes arrive: in slices of (byte + 1) bytes for bytes below
// 0x80, else in reads as large as a socket's. The rest is what the camera server sends, one
// connection after another, separated by ConnectionSeparator; after the last one the worker
// stops. Sliced input runs a second time in whole reads, which must give the same reports.
#include "camera/MJPEGDecoderThread.h"
#include "fuzz/FuzzCheck.h"

#include <QSet>
#include <memory>

namespace {

const QByteArray ConnectionSeparator("\n--next-connection--\n");
const QByteArray ContentLengthPrefix("content-length:");
const QByteArray JpegStart("\xff\xd8");
constexpr qsizetype SocketSlice = 64 * 1024;
constexpr unsigned char FirstSocketSliceByte = 0x80;

QList<QByteArray> SplitConnections(const QByteArray& bytes)
{
    QList<QByteArray> connections;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = bytes.indexOf(ConnectionSeparator, from);
        if (at < 0) {
            connections.append(bytes.mid(from));
            return connections;
        }
        connections.append(bytes.mid(from, at - from));
        from = at + ConnectionSeparator.size();
    }
}

// Every positive length a "content-length:" line in the bytes may declare: the number after
// each occurrence of the prefix, in any letter case, past blanks and controls on its line.
// More than the worker takes (it wants the prefix at the start of a line and nothing after
// the number), so a frame of any other size is a fault.
QSet<qint64> DeclaredLengths(const QByteArray& bytes)
{
    QSet<qint64> lengths;
    const QByteArray lower = bytes.toLower();
    for (qsizetype at = lower.indexOf(ContentLengthPrefix); at >= 0;
         at = lower.indexOf(ContentLengthPrefix, at + 1)) {
        qsizetype i = at + ContentLengthPrefix.size();
        while (i < lower.size() && static_cast<unsigned char>(lower[i]) <= ' ' && lower[i] != '\n')
            ++i;
        if (i < lower.size() && lower[i] == '+')
            ++i;
        qint64 value = 0;
        bool digits = false;
        for (; i < lower.size() && lower[i] >= '0' && lower[i] <= '9' && value <= INT32_MAX; ++i) {
            value = value * 10 + (lower[i] - '0');
            digits = true;
        }
        if (digits && value > 0 && value <= INT32_MAX)
            lengths.insert(value);
    }
    return lengths;
}

// What one run of the worker reported, in order.
struct Reports {
    QStringList Events;
    QList<QByteArray> Frames;
    int LastState = -1;
};

// Runs a worker over the connections, arriving in slices of the given size, checking every
// report on the way.
Reports Run(const QByteArray& input, const QList<QByteArray>& connections, qsizetype slice)
{
    // Without chunked transfer coding every image lies in the input as it is, after a line that
    // declared its length, or, from a part without a length, beginning with a JPEG start marker.
    const bool plain = !input.toLower().contains("chunked");
    const QSet<qint64> declared = plain ? DeclaredLengths(input) : QSet<qint64>();

    Reports reports;
    const auto onFrame = [&](pMStream frame) {
        FUZZ_REQUIRE(frame != nullptr);
        const qsizetype length = frame->size();
        FUZZ_REQUIRE(length <= TMJPEGDecoderThread::MaxFrameBytes);
        FUZZ_REQUIRE(length <= input.size());
        if (length > 0 && plain) {
            FUZZ_REQUIRE(declared.contains(length) || frame->startsWith(JpegStart));
            FUZZ_REQUIRE(input.contains(*frame));
        }
        reports.Events.append(QStringLiteral("frame:%1").arg(length));
        reports.Frames.append(*frame);
    };
    const auto onState = [&](int state) {
        FUZZ_REQUIRE(state == StateDisconnected || state == StateConnected || state == StateTimeOut);
        reports.Events.append(QStringLiteral("state:%1").arg(state));
        reports.LastState = state;
    };
    const auto onMessage = [&](bool error, const QString& text) {
        FUZZ_REQUIRE(!text.isEmpty());
        reports.Events.append((error ? QStringLiteral("error:") : QStringLiteral("message:")) + text);
    };

    const auto worker = std::make_shared<TMJPEGDecoderThread>(onFrame, onState, onMessage);
    worker->Connect(QStringLiteral("http://127.0.0.1:7777/"), QStringLiteral("operator"), QStringLiteral("secret"));
    worker->RunReplay(connections, slice);

    // The worker ended as it does when stopped: "no picture", then disconnected.
    FUZZ_REQUIRE(!worker->Active());
    FUZZ_REQUIRE(!worker->Connected());
    FUZZ_REQUIRE(reports.LastState == StateDisconnected);
    FUZZ_REQUIRE(reports.Events.size() >= 2 && reports.Events.at(reports.Events.size() - 2) == QStringLiteral("frame:0"));
    return reports;
}

bool Stalled(const Reports& reports)
{
    return reports.Events.contains(QStringLiteral("error:MJPEG-Decoder frame timeout"));
}

// Whether a close by the peer is reported depends on where the worker meets it: a line read
// reports "header exception" (and an image read of a length still pending after it, "bad frame
// exception"), while the check at the start of a turn passes over it. So such reports right
// before a reconnect or the end are left out when runs are compared.
QStringList WithoutCloseReports(const QStringList& events)
{
    const auto isFailedRead = [](const QString& event) {
        return event == QStringLiteral("error:MJPEG-Decoder header exception")
            || event == QStringLiteral("error:MJPEG-Decoder bad frame exception");
    };
    QStringList kept;
    for (qsizetype i = 0; i < events.size();) {
        qsizetype end = i;
        while (end < events.size() && isFailedRead(events[end]))
            ++end;
        if (end == i) {
            kept.append(events[i++]);
            continue;
        }
        const bool beforeClose = end >= events.size() - 2 || events[end] == QStringLiteral("message:Connected, sending request");
        if (!beforeClose)
            kept.append(events.mid(i, end - i));
        i = end;
    }
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype slice = data[0] < FirstSocketSliceByte ? qsizetype(data[0]) + 1 : SocketSlice;
    const QByteArray input = FuzzBytes(data + 1, size - 1);
    const QList<QByteArray> connections = SplitConnections(input);

    const Reports sliced = Run(input, connections, slice);
    if (slice == SocketSlice)
        return 0;
    // Where the reads cut the bytes must not matter: the same reports as from whole reads
    // (unless a run was slow enough to see a stall).
    const Reports whole = Run(input, connections, SocketSlice);
    if (!Stalled(sliced) && !Stalled(whole)) {
        const QStringList slicedEvents = WithoutCloseReports(sliced.Events);
        const QStringList wholeEvents = WithoutCloseReports(whole.Events);
        if (slicedEvents != wholeEvents)
            std::fprintf(stderr, "in slices of %lld bytes:\n  %s\nin whole reads:\n  %s\n", qlonglong(slice),
                         qPrintable(sliced.Events.join(QStringLiteral("\n  "))),
                         qPrintable(whole.Events.join(QStringLiteral("\n  "))));
        FUZZ_REQUIRE(slicedEvents == wholeEvents);
        FUZZ_REQUIRE(sliced.Frames == whole.Frames);
    }
    return 0;
}
