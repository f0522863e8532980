// The built drovik-simcar, run as a separate process and spoken to over loopback sockets:
// the command receiver's record lines, the camera's multipart answer (plain and chunked), the
// Digest exchange, the injected faults and the ways the program ends.
#include "link/PackRec.h"
#include "platform/console/Version.h"
#include "tests/shared/TestSupport.h"
#include "tools/simcar/FrameCaption.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <optional>

namespace {

using namespace std::chrono_literals;

// The bound of one wait, not of a test: every call that takes it starts its own 10 s. A wait ends
// as soon as its bytes or line arrive, so the long value costs time only in a run that fails.
constexpr std::chrono::milliseconds WaitTime = 10s;

// A clean end: exit code 0, "stopped" as the last line; whatever came on stderr is shown.
bool EndsCleanly(SimulatedCar& car, std::chrono::milliseconds timeout = WaitTime)
{
    if (!car.WaitForEnd(timeout))
        return false;
    // Text on stderr only becomes a warning in the test log. It does not fail the test; the exit
    // and the last line decide that.
    if (const QString errors = car.Errors(); !errors.isEmpty())
        qWarning("drovik-simcar wrote to stderr:\n%s", qPrintable(errors));
    // The check for an empty list must come before last(), which may not be called on an empty
    // list.
    return car.EndedCleanly() && !car.Lines().isEmpty() && car.Lines().last() == "stopped";
}

// Sends SIGTERM and waits for a clean end.
bool Terminate(SimulatedCar& car)
{
    car.Signal(SIGTERM);
    return EndsCleanly(car);
}

// Reads the body of a multipart answer, undoing the chunked coding when asked.
class BodyReader {
public:
    // alreadyRead holds the bytes that arrived together with the response head. They are the start
    // of the body, so dropping them would lose the first boundary line. The client is kept by
    // reference and must outlive the reader.
    BodyReader(LoopbackClient& client, bool chunked, QByteArray alreadyRead)
        : FClient(client), FChunked(chunked), FRaw(std::move(alreadyRead))
    {
    }

    // Hands out the next line without its CR LF. When the body ends or the wait runs out, it
    // returns false, leaves line as it was and keeps the incomplete text in FBody; ReadPart relies
    // on the untouched line.
    bool ReadLine(QByteArray& line)
    {
        qsizetype eol;
        while ((eol = FBody.indexOf("\r\n")) < 0)
            if (!Fill())
                return false;
        line = FBody.left(eol);
        FBody.remove(0, eol + 2);
        return true;
    }

    // Takes exactly size bytes, whatever they contain, or nothing at all: on failure the bytes
    // gathered so far stay in FBody and out is not changed.
    bool ReadBytes(QByteArray& out, qsizetype size)
    {
        while (FBody.size() < size)
            if (!Fill())
                return false;
        out = FBody.left(size);
        FBody.remove(0, size);
        return true;
    }

    // Bytes received but not yet read.
    qsizetype Buffered() const { return FRaw.size() + FBody.size(); }

    // The size of each chunk in the order taken, filled by TakeChunk. It stays empty for a plain
    // body.
    QList<qsizetype> ChunkSizes;

private:
    // Adds at least one byte of body, within the wait.
    bool Fill()
    {
        // Data moves in two steps: from the socket into FRaw, and from there into FBody. Each
        // round first tries the bytes already held and reads the socket only when they give
        // nothing, otherwise the reader could wait for new data while a complete chunk lies in
        // FRaw.
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (!FChunked && !FRaw.isEmpty()) {
                FBody += FRaw;
                FRaw.clear();
                return true;
            }
            // One chunk per call is enough, since the callers loop until they have what they need.
            // A chunk of size 0 is never reported as taken, so true means that FBody has grown.
            if (FChunked && TakeChunk())
                return true;
            // Once the chunked coding has ended or does not parse, further bytes cannot help, so
            // this fails at once instead of using up the whole wait.
            if (FBroken)
                return false;
            // The short reads let the loop look at its clock between them, so a connection that
            // stays open but silent still ends the wait. A closed connection ends it right away,
            // because the bytes held before this read have already been tried.
            if (clock.elapsed() > WaitTime.count() || FClient.ReadSome(FRaw, 50ms) == ReadResult::Closed)
                return false;
        }
    }

    // Moves one complete chunk from the raw bytes into the body.
    bool TakeChunk()
    {
        // Nothing is removed from FRaw until the chunk is complete, so a false without FBroken
        // means "try again with more bytes". Example: for "5", CR LF, "hello", CR LF the first
        // line end is at 1, the data starts at 3, its closing CR LF at 8, and 1 + 2 + 5 + 2 = 10
        // bytes are needed.
        const qsizetype eol = FRaw.indexOf("\r\n");
        if (eol < 0)
            return false;
        bool ok = false;
        // Chunk sizes are hexadecimal: "3e8" is 1000. The whole line must be a number, so a size
        // followed by anything else counts as broken. Size 0 marks the end of a chunked body, and
        // for these endless streams that is a failure to read on as well.
        const qsizetype size = FRaw.left(eol).toLongLong(&ok, 16);
        if (!ok || size == 0) {
            FBroken = true;
            return false;
        }
        if (FRaw.size() < eol + 2 + size + 2)
            return false;
        // The CR LF after the data shows that the size was right. Without this check a wrong size
        // would shift everything behind it and show up later as a confusing error about a part.
        if (FRaw.mid(eol + 2 + size, 2) != "\r\n") {
            FBroken = true;
            return false;
        }
        FBody += FRaw.mid(eol + 2, size);
        ChunkSizes.append(size);
        FRaw.remove(0, eol + 2 + size + 2);
        return true;
    }

    LoopbackClient& FClient;
    bool FChunked;
    // Set by TakeChunk at the last chunk or at one that does not parse; it is never reset.
    bool FBroken = false;
    // Bytes as they came from the socket, with the chunk framing still in them when the answer is
    // chunked.
    QByteArray FRaw;
    // Body bytes with the framing removed, waiting for ReadLine or ReadBytes.
    QByteArray FBody;
};

struct Part {
    // Stays empty when the part has no such header.
    QByteArray ContentType;
    // The -1 stands for a missing Content-Length. ReadPart refuses it together with 0, so a part
    // it returns has a positive length.
    qsizetype ContentLength = -1;
    QByteArray Jpeg;
};

// One part: the boundary line, the part's header lines, the empty line, Content-Length bytes
// and the CR LF after them.
std::optional<Part> ReadPart(BodyReader& body, const QByteArray& boundary, QString& error)
{
    QByteArray line;
    // The boundary line must be the very next line; nothing is skipped to look for it. A stray
    // byte after the previous part therefore fails here. The message is cut to 80 characters
    // because the line may be image data.
    if (!body.ReadLine(line) || line != "--" + boundary) {
        error = "no boundary line, got: " + QString::fromLatin1(line.left(80));
        return std::nullopt;
    }
    Part part;
    // This loop ends at the empty line or at a failed read. ReadLine does not touch line when it
    // fails, so line then still holds the last header, or the boundary line, and the check below
    // can tell the two cases apart by its being non-empty.
    while (body.ReadLine(line) && !line.isEmpty()) {
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-type")
            part.ContentType = value;
        else if (name == "content-length")
            part.ContentLength = value.toLongLong();
    }
    if (!line.isEmpty() || part.ContentLength <= 0) {
        error = "part head without an end or a length";
        return std::nullopt;
    }
    // The image is cut out by its length alone, never by searching for the boundary, so a length
    // that is too small or too large shows up as two bytes other than CR LF.
    QByteArray after;
    if (!body.ReadBytes(part.Jpeg, part.ContentLength) || !body.ReadBytes(after, 2) || after != "\r\n") {
        error = "the image is not followed by CR LF where its length says";
        return std::nullopt;
    }
    return part;
}

struct StreamHead {
    // The same text as Lines.value(0), so the first header of the answer is Lines.value(1).
    QByteArray StatusLine;
    // Without the two leading dashes that ReadPart puts in front; empty when the answer is not
    // multipart.
    QByteArray Boundary;
    bool Chunked = false;
    QList<QByteArray> Lines;
};

// Reads a response head and hands back the bytes after it in `rest`.
bool ReadHead(LoopbackClient& client, StreamHead& head, QByteArray& rest)
{
    QByteArray bytes;
    if (!client.ReadUntil("\r\n\r\n", bytes, rest, WaitTime))
        return false;
    // The last 4 bytes are the empty line that ends the head. Splitting at LF leaves a CR on the
    // lines, which the trimming below removes.
    head.Lines = bytes.left(bytes.size() - 4).split('\n');
    for (QByteArray& line : head.Lines)
        line = line.trimmed();
    head.StatusLine = head.Lines.value(0);
    for (const QByteArray& line : head.Lines) {
        // The lower-case copy serves only for searching. The boundary is cut from the original
        // line, since its case matters, and the positions agree because lowering keeps the length.
        // Example: in "Content-Type: multipart/x-mixed-replace;boundary=abc" the word is found at
        // 40, and 9 characters further the value "abc" begins. All the rest of the line is taken,
        // so the boundary must be the last parameter.
        const QByteArray lower = line.toLower();
        if (lower.startsWith("content-type:") && lower.contains("boundary="))
            head.Boundary = line.mid(lower.indexOf("boundary=") + 9).trimmed();
        if (lower == "transfer-encoding: chunked")
            head.Chunked = true;
    }
    return true;
}

// The value of the first header with this name, in any case. The colon belongs to the comparison,
// so "Content" does not find "Content-Type". A missing header and one without a value both give an
// empty result.
QByteArray HeaderValue(const QList<QByteArray>& lines, const QByteArray& name)
{
    for (const QByteArray& line : lines)
        if (line.toLower().startsWith(name.toLower() + ":"))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

// Gives the hash as lower-case hex text, not as 16 raw bytes, because Digest builds its outer hash
// from the hex text of the inner ones.
QByteArray Md5(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// The value of name in a WWW-Authenticate value such as: Digest realm="x", nonce="y".
QByteArray ChallengeParam(const QByteArray& challenge, const QByteArray& name)
{
    // The space or comma demanded before the name keeps "nonce" from matching inside "cnonce". The
    // result is empty when the parameter is missing or not in quotes. The name goes into the
    // pattern as it is, so it must be a plain word.
    const QRegularExpression re(QString::fromLatin1("[ ,]%1=\"([^\"]*)\"").arg(QString::fromLatin1(name)));
    return re.match(QString::fromLatin1(challenge)).captured(1).toLatin1();
}

// Looks at both ends, the two SOI bytes in front and the two EOI bytes behind, and at nothing
// between them. Whether the picture decodes is a separate check in the tests.
bool EndsJpeg(const QByteArray& jpeg)
{
    return jpeg.startsWith("\xff\xd8") && jpeg.endsWith("\xff\xd9");
}

const QByteArray BareRequest = "GET / HTTP/1.1\r\n\r\n";

// A camera client that has sent its request and read the head of the answer.
class CameraStream {
public:
    // A failure does not throw but leaves HeadRead false, so a test must check that before it
    // looks at Head or asks for a part. Body is created in either case and NextPart never meets an
    // empty optional.
    explicit CameraStream(quint16 port, const QByteArray& request = BareRequest) : Client(port)
    {
        QByteArray rest;
        HeadRead = Client.IsOpen() && Client.Send(request) && ReadHead(Client, Head, rest);
        Body.emplace(Client, Head.Chunked, rest);
    }

    // Waits for the next whole part. The error is written only on failure, so an error that was
    // empty before stays empty on success.
    std::optional<Part> NextPart(QString& error) { return ReadPart(*Body, Head.Boundary, error); }

    // Must be declared before Body: members are destroyed in reverse order, and Body holds a
    // reference to this one. For the same reason a copied or moved stream would read from the
    // wrong client.
    LoopbackClient Client;
    StreamHead Head;
    bool HeadRead = false;
    std::optional<BodyReader> Body;
};

} // namespace

// Each test starts a simulator of its own, so no test depends on the lines, client numbers or
// connections of another. The usual path is to wait for Started(), connect to the ports the
// simulator printed, compare the bytes and the printed lines, and end it with Terminate, which
// makes its ordinary ending part of nearly every test.
class tst_SimCar : public QObject {
    Q_OBJECT

private slots:
    void recordsArrivingByteByByte();
    void shortFinalRecordThenNextConnection();
    void rawFile();
    void quietConnectionGivesWayToANewerOne();
    void cameraParts_data();
    void cameraParts();
    void cameraShowsTheRecordsItUses();
    void patternCarriesNoCaption();
    void clientsAtOnce();
    void badFrameEvery();
    void digest_data();
    void digest();
    void closeAfter();
    void stallAfter();
    void noLength();
    void errorPage();
    void goSilentAfter();
    void cameraStopsAndStartsOnSignals();
    void durationEndsByItself();
    void commandLine_data();
    void commandLine();
};

void tst_SimCar::recordsArrivingByteByByte()
{
    SimulatedCar car;
    QVERIFY2(car.Started(), "the port lines were not printed");
    LoopbackClient link(car.CommandPort());
    QVERIFY2(link.IsOpen(), "cannot connect to the command port");
    // The move and colour examples, one byte per write with a pause, so each arrives alone.
    const QByteArray stream = QByteArray::fromHex("010000009cffffff64000000") + QByteArray(17, '\0') +
                              QByteArray::fromHex("0300000019000000d8ffffff02000000ff000000800000000000000000");
    // Two records of 29 bytes each go out, the first written as 12 bytes and 17 zeros. The
    // receiver must find the border between them by counting, since no write coincides with a
    // record.
    for (const char byte : stream) {
        QVERIFY(link.Send(QByteArray(1, byte)));
        QThread::msleep(2);
    }
    QVERIFY2(car.WaitForLinesInOrder({"record: mode=Move X=-100 Y=100 data=0 r=0 g=0 b=0 bool=0",
                               "record: mode=Colour X=25 Y=-40 data=2 r=255 g=128 b=0 bool=0"}),
             qPrintable("the two record lines did not come in order:\n" + car.Lines().join('\n')));
    QVERIFY(Terminate(car));
}

void tst_SimCar::shortFinalRecordThenNextConnection()
{
    SimulatedCar car;
    QVERIFY2(car.Started(), "the port lines were not printed");
    const QByteArray button = QByteArray::fromHex("0200000000000000000000000300000000000000000000000000000000");
    {
        LoopbackClient link(car.CommandPort());
        // This sends 29 + 10 = 39 bytes: one whole record and the start of another. The end of the
        // block then closes the connection, which is what makes the car report the short rest.
        QVERIFY(link.Send(button + button.left(10)));
    }
    // Wait for the end of the first connection before opening the next. Otherwise the car could
    // see the second as a newer connection taking over, and the exact comparison below would meet
    // a line it does not expect.
    QVERIFY2(car.WaitForLine("command: closed after 1 records"), "the first connection's end was not printed");
    // The next connection starts a fresh record: the 10 bytes before are not carried over.
    {
        LoopbackClient link(car.CommandPort());
        QVERIFY(link.Send(button));
    }
    const QString record = "record: mode=Button X=0 Y=0 data=3 r=0 g=0 b=0 bool=0";
    const QStringList expected{"command: connected", record, "short record: 10 bytes", "command: closed after 1 records",
                               "command: connected", record, "command: closed after 1 records"};
    QVERIFY2(car.WaitForLinesInOrder(expected), qPrintable("the lines of two connections did not come:\n" + car.Lines().join('\n')));
    // The wait above allows other lines in between; this comparison does not. The first two lines
    // are left out because they were printed at the start, before any connection.
    QCOMPARE(car.Lines().mid(2), expected);
    QVERIFY(Terminate(car));
}

// A controller whose link faded gives its connection up with a reset the car may never hear,
// and comes back on a new one: the car must take the new one, or the stop sent first on it
// never arrives.
void tst_SimCar::quietConnectionGivesWayToANewerOne()
{
    SimulatedCar car;
    QVERIFY2(car.Started(), "the port lines were not printed");
    const QByteArray move = QByteArray::fromHex("010000009cffffff64000000") + QByteArray(17, '\0');
    const QByteArray stop = QByteArray::fromHex("01") + QByteArray(28, '\0');
    // Stays open until the test returns, so it is the newer connection that ends it and not a
    // close by the client.
    LoopbackClient faded(car.CommandPort());
    QVERIFY(faded.Send(move));
    // The record must have arrived before the second connection is made, or the count in "closed
    // after 1 records" would depend on timing.
    QVERIFY2(car.WaitForLine("record: mode=Move X=-100 Y=100 data=0 r=0 g=0 b=0 bool=0"),
             qPrintable("the first connection's record did not come:\n" + car.Lines().join('\n')));
    LoopbackClient back(car.CommandPort());
    QVERIFY(back.Send(stop));
    const QStringList expected{"command: a newer connection takes over", "command: closed after 1 records",
                               "command: connected", "record: mode=Move X=0 Y=0 data=0 r=0 g=0 b=0 bool=0"};
    QVERIFY2(car.WaitForLinesInOrder(expected), qPrintable("the newer connection was not taken:\n" + car.Lines().join('\n')));
    QVERIFY(Terminate(car));
}

void tst_SimCar::rawFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("records.bin");
    SimulatedCar car({"--raw", path});
    QVERIFY2(car.Started(), "the port lines were not printed");
    const QByteArray first = QByteArray::fromHex("010000009cffffff64000000") + QByteArray(17, '\0');
    // One whole record and 5 bytes of another, 34 bytes in all. Together with the first
    // connection's 29 the file must hold 63: the short rest is written too, and the second
    // connection adds to the file instead of replacing it.
    const QByteArray second = first + first.left(5);
    {
        LoopbackClient link(car.CommandPort());
        QVERIFY(link.Send(first));
    }
    QVERIFY2(car.WaitForLine("command: closed after 1 records"), "the first connection was not closed");
    {
        LoopbackClient link(car.CommandPort());
        QVERIFY(link.Send(second));
    }
    QVERIFY2(car.WaitForLine("short record: 5 bytes"), "the second connection's short record was not reported");
    // The program has to end before the file is read, so that nothing is still waiting to be
    // written.
    QVERIFY(Terminate(car));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), first + second);
    for (const QString& line : car.Lines())
        QVERIFY2(!line.startsWith("record:"), "a record line was printed although the bytes go to a file");
}

void tst_SimCar::cameraParts_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::newRow("plain") << false;
    QTest::newRow("chunked") << true;
}

void tst_SimCar::cameraParts()
{
    QFETCH(bool, chunked);
    SimulatedCar car(chunked ? QStringList{"--size", "320x240", "--chunked"} : QStringList{"--size", "320x240"});
    QVERIFY2(car.Started(), "the port lines were not printed");
    CameraStream camera(car.CameraPort());
    QVERIFY2(camera.HeadRead, "no response head");
    const StreamHead& head = camera.Head;
    QCOMPARE(head.StatusLine, QByteArray("HTTP/1.1 200 OK"));
    QVERIFY2(HeaderValue(head.Lines, "Content-Type").startsWith("multipart/x-mixed-replace;boundary="),
             head.Lines.join('|').constData());
    QVERIFY(!head.Boundary.isEmpty());
    QCOMPARE(head.Chunked, chunked);

    // Both parts are kept so that they can be compared: a stream that sent one still picture again
    // and again would pass every check inside the loop.
    std::optional<Part> parts[2];
    for (auto& part : parts) {
        QString error;
        part = camera.NextPart(error);
        QVERIFY2(part, qPrintable(error));
        QCOMPARE(part->ContentType, QByteArray("image/jpeg"));
        QCOMPARE(part->Jpeg.size(), part->ContentLength);
        QVERIFY2(EndsJpeg(part->Jpeg), "the image does not begin with SOI and end with EOI");
        const QImage image = QImage::fromData(part->Jpeg, "JPEG");
        QVERIFY2(!image.isNull(), "the JPEG does not decode");
        QCOMPARE(image.size(), QSize(320, 240));
    }
    QVERIFY2(parts[0]->Jpeg != parts[1]->Jpeg, "two parts carry the same picture");
    if (chunked) {
        // The chunk sizes cycle whatever the parts hold.
        QVERIFY2(camera.Body->ChunkSizes.size() >= 4, "fewer than four chunks for two images");
        // The first four chunks make 1000 + 37 + 4096 + 5 = 5138 bytes. As they ignore the borders
        // of the parts, headers and images may be split anywhere, and the parts above were read
        // correctly all the same.
        QCOMPARE(camera.Body->ChunkSizes.mid(0, 4), (QList<qsizetype>{1000, 37, 4096, 5}));
    }
    QVERIFY2(car.WaitForLine("camera: client 1 streaming"), "no streaming line");
    QVERIFY(Terminate(car));
}

namespace {

// Uses the link's own encoder, whereas the tests above spell the bytes out. The QByteArray
// constructor copies, so the result does not depend on the local array.
QByteArray RecordBytes(const PackRec& rec)
{
    const PackBytes bytes = EncodePackRec(rec);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// The next part's picture and caption; the picture is null when the part did not come.
struct CaptionedFrame {
    QImage Picture;
    // Empty when the frame carries no caption and also when no part came, so look at Picture first
    // to tell the two apart.
    std::optional<simcar::FrameCaption> Caption;
};

CaptionedFrame NextCaptioned(CameraStream& camera, QString& error)
{
    const auto part = camera.NextPart(error);
    if (!part)
        return {};
    // One fixed pixel format for all frames, so that comparing two pictures compares their pixels
    // and not the formats the decoder happened to choose.
    const QImage picture = QImage::fromData(part->Jpeg, "JPEG").convertToFormat(QImage::Format_RGB32);
    return {picture, simcar::ReadCaption(picture)};
}

// The ground from a little below the horizon down to the light bar, in the left picture: deep
// enough to hold edges of tiles that driving ahead moves, wherever the car stands.
QImage Ground(const QImage& frame)
{
    // In whole numbers, for a frame of 320x240: top is 132, the lower edge 216, and the piece cut
    // out is 160 wide and 84 high.
    const int top = frame.height() * 55 / 100;
    return frame.copy(0, top, frame.width() / 2, frame.height() * 90 / 100 - top);
}

} // namespace

// The caption of each frame names the last record the car used, and the picture shows the car
// standing before the throttle record and moving after it; a record it cannot use changes
// neither.
void tst_SimCar::cameraShowsTheRecordsItUses()
{
    SimulatedCar car({"--size", "320x240"});
    QVERIFY2(car.Started(), "the port lines were not printed");
    CameraStream camera(car.CameraPort());
    QVERIFY2(camera.HeadRead, "no response head");
    QString error;
    // Two frames before any record is sent: they show that the caption starts at record 0, that
    // the frame number grows, and that the ground stands still. Without that last point, a
    // difference between later frames would not prove that the car moves.
    const CaptionedFrame first = NextCaptioned(camera, error);
    const CaptionedFrame second = NextCaptioned(camera, error);
    QVERIFY2(!second.Picture.isNull(), qPrintable(error));
    QVERIFY2(first.Caption && second.Caption, "a frame without a caption");
    QCOMPARE(first.Caption->Record, 0u);
    QVERIFY(second.Caption->Frame > first.Caption->Frame);
    QCOMPARE(Ground(second.Picture), Ground(first.Picture));

    LoopbackClient link(car.CommandPort());
    QVERIFY(link.Send(RecordBytes({ModeMove, 0, 100, 0, 0, 0, 0, false})));
    QVERIFY(link.Send(RecordBytes({9, 0, -100, 0, 0, 0, 0, false}))); // a mode the car does not know
    // Frames made before the record arrived show the car standing; the ones that name it show
    // it moving on, frame after frame (the first few only by a fraction of a pixel: it speeds up).
    constexpr int MaxFrames = 90;
    constexpr int MovingFrames = 5;
    CaptionedFrame last = second;
    int moving = 0;
    // Frames already on their way may still name record 0, so the loop goes on until five moving
    // frames were seen and gives up after 90. The five need not follow one another; a frame equal
    // to the one before it is simply not counted.
    for (int i = 0; i < MaxFrames && moving < MovingFrames; ++i) {
        const CaptionedFrame next = NextCaptioned(camera, error);
        QVERIFY2(!next.Picture.isNull(), qPrintable(error));
        QVERIFY2(next.Caption, "a frame without a caption");
        QVERIFY2(next.Caption->Record <= 1, "the record the car cannot use was named as used");
        const bool moved = Ground(next.Picture) != Ground(last.Picture);
        QVERIFY2(next.Caption->Record == 1 || !moved, "the car moved before the throttle record");
        moving += next.Caption->Record == 1 && moved;
        last = next;
    }
    QCOMPARE(moving, MovingFrames);
    // The unknown mode was received and printed, so the captions kept to record 1 because the car
    // did not use it, not because it was lost.
    QVERIFY(car.WaitForPrefix("record: mode=9 "));

    QVERIFY(link.Send(RecordBytes({ModeMove, 0, 0, 0, 0, 0, 0, false})));
    // The stop is the third record sent, and the caption must name 3 and not 2: a record the car
    // cannot use still takes a number. Reading last.Caption in the condition is fine because the
    // check in the body returns from the test before an empty one gets there.
    for (int i = 0; i < MaxFrames && last.Caption->Record != 3; ++i) {
        last = NextCaptioned(camera, error);
        QVERIFY2(last.Caption, qPrintable("no captioned frame: " + error));
    }
    QCOMPARE(last.Caption->Record, 3u);
    QVERIFY(Terminate(car));
}

void tst_SimCar::patternCarriesNoCaption()
{
    SimulatedCar car({"--size", "320x240", "--pattern"});
    QVERIFY2(car.Started(), "the port lines were not printed");
    CameraStream camera(car.CameraPort());
    QVERIFY2(camera.HeadRead, "no response head");
    QString error;
    const CaptionedFrame frame = NextCaptioned(camera, error);
    QVERIFY2(!frame.Picture.isNull(), qPrintable(error));
    QCOMPARE(frame.Picture.size(), QSize(320, 240));
    QVERIFY2(!frame.Caption, "the test pattern carries a caption");
    QVERIFY(Terminate(car));
}

void tst_SimCar::clientsAtOnce()
{
    SimulatedCar car({"--size", "160x120"});
    QVERIFY2(car.Started(), "the port lines were not printed");
    // Returns the error text instead of checking it here, because QVERIFY2 contains a plain return
    // and does not fit a function with a result. Empty means that a part came.
    const auto expectPart = [](CameraStream& stream) {
        QString error;
        if (!stream.HeadRead)
            error = QStringLiteral("no response head");
        else
            stream.NextPart(error);
        return error;
    };
    {
        // Both connections are open before a part is read from either, so a camera that serves one
        // client at a time would fail. The end of the block closes both, which the lines awaited
        // below confirm.
        CameraStream first(car.CameraPort());
        CameraStream second(car.CameraPort());
        for (CameraStream* stream : {&first, &second}) {
            const QString error = expectPart(*stream);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        QVERIFY2(car.WaitForLine("camera: client 1 streaming") && car.WaitForLine("camera: client 2 streaming"),
                 "not both clients streamed");
    }
    // One after another: a third client after the first two have gone.
    QVERIFY2(car.WaitForPrefix("camera: client 1 closed after ") && car.WaitForPrefix("camera: client 2 closed after "),
             "the server did not notice the clients leave");
    CameraStream third(car.CameraPort());
    const QString error = expectPart(third);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(Terminate(car));
}

void tst_SimCar::badFrameEvery()
{
    SimulatedCar car({"--size", "160x120", "--bad-frame-every", "2"});
    QVERIFY2(car.Started(), "the port lines were not printed");
    CameraStream camera(car.CameraPort());
    QVERIFY2(camera.HeadRead, "no response head");
    // Whole, cut short, whole: the length still frames the cut image, so the next part follows.
    for (const bool whole : {true, false, true}) {
        QString error;
        const auto part = camera.NextPart(error);
        QVERIFY2(part, qPrintable(error));
        QCOMPARE(EndsJpeg(part->Jpeg), whole);
        // Only the end of the damaged image is missing; its beginning is still that of a JPEG.
        QVERIFY(part->Jpeg.startsWith("\xff\xd8"));
    }
    QVERIFY(Terminate(car));
}

void tst_SimCar::digest_data()
{
    // Each refused row differs from the good one in a single point. The response hash is always
    // computed from the row's own values, so for the wrong uri and the unknown nonce it is correct
    // in itself, and the server must refuse them by comparing the uri with the request and the
    // nonce with those it issued.
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("uri");
    QTest::addColumn<bool>("freshNonce");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("good") << QByteArray("alice") << QByteArray("s3cret") << QByteArray("/") << true << true;
    QTest::newRow("wrong password") << QByteArray("alice") << QByteArray("s3creT") << QByteArray("/") << true << false;
    QTest::newRow("wrong user") << QByteArray("bob") << QByteArray("s3cret") << QByteArray("/") << true << false;
    QTest::newRow("uri not the target") << QByteArray("alice") << QByteArray("s3cret") << QByteArray("/x") << true << false;
    QTest::newRow("nonce never issued") << QByteArray("alice") << QByteArray("s3cret") << QByteArray("/") << false << false;
}

void tst_SimCar::digest()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, uri);
    QFETCH(bool, freshNonce);
    QFETCH(bool, accepted);
    SimulatedCar car({"--size", "160x120", "--digest", "alice:s3cret"});
    QVERIFY2(car.Started(), "the port lines were not printed");

    // A plain request meets the challenge, on the line right after the status line.
    QByteArray challenge;
    {
        CameraStream camera(car.CameraPort());
        QVERIFY2(camera.HeadRead, "no 401 head");
        const StreamHead& head = camera.Head;
        QCOMPARE(head.StatusLine, QByteArray("HTTP/1.1 401 Unauthorized"));
        QVERIFY2(head.Lines.value(1).startsWith("WWW-Authenticate: Digest "), head.Lines.value(1).constData());
        challenge = head.Lines.value(1).mid(QByteArray("WWW-Authenticate: ").size());
        QVERIFY2(QRegularExpression(R"(^Digest realm="drovik-simcar", qop="auth", nonce="[0-9a-f]{16,}", opaque="[0-9a-f]+"$)")
                     .match(QString::fromLatin1(challenge))
                     .hasMatch(),
                 challenge.constData());
        QCOMPARE(HeaderValue(head.Lines, "Content-Type"), QByteArray("text/plain"));
        QByteArray text;
        const qsizetype length = HeaderValue(head.Lines, "Content-Length").toLongLong();
        QVERIFY2(camera.Body->ReadBytes(text, length), "the body is shorter than its length");
        // ReadToEnd looks at the socket only, so bytes that came early and wait in the body reader
        // must be checked through Buffered(). Both together show that nothing follows the
        // announced length.
        QVERIFY2(camera.Client.ReadToEnd(text, WaitTime) && text.size() == length && camera.Body->Buffered() == 0,
                 "the connection was not closed right after the 401 answer's body");
    }
    QVERIFY2(car.WaitForLine("auth: challenge"), "no challenge line");

    // The car's way: parameters echoed as the server wrote them, joined by commas alone.
    const QByteArray realm = ChallengeParam(challenge, "realm");
    const QByteArray nonce = freshNonce ? ChallengeParam(challenge, "nonce") : QByteArray(32, 'a');
    const QByteArray opaque = ChallengeParam(challenge, "opaque");
    const QByteArray cnonce = Md5("12.05.2025 10:11:12");
    // The first hash covers user, realm and password, the second the method and the uri, and the
    // response joins them with nonce, count, cnonce and qop. The count and qop in the hash must be
    // the same text as in the header line, 00000001 and auth, or even the right password is
    // refused.
    const QByteArray ha1 = Md5(user + ":" + realm + ":" + password);
    const QByteArray ha2 = Md5("GET:" + uri);
    const QByteArray response = Md5(ha1 + ":" + nonce + ":00000001:" + cnonce + ":auth:" + ha2);
    const QByteArray authorization = "Authorization: Digest username=\"" + user + "\",realm=\"" + realm + "\",nonce=\"" +
                                     nonce + "\",qop=\"auth\",opaque=\"" + opaque + "\",uri=\"" + uri + "\",cnonce=\"" +
                                     cnonce + "\",nc=00000001,response=\"" + response + "\"";

    // The 401 answer closed its connection, so the credentials travel on a new one. The nonce must
    // therefore be remembered by the server beyond the connection it was issued on.
    CameraStream camera(car.CameraPort(), "GET / HTTP/1.1\r\n" + authorization + "\r\n\r\n");
    QVERIFY2(camera.HeadRead, "no answer to the request with credentials");
    const StreamHead& head = camera.Head;
    if (!accepted) {
        QCOMPARE(head.StatusLine, QByteArray("HTTP/1.1 401 Unauthorized"));
        QVERIFY(head.Lines.value(1).startsWith("WWW-Authenticate: Digest "));
        QVERIFY2(ChallengeParam(head.Lines.value(1), "nonce") != ChallengeParam(challenge, "nonce"),
                 "the second challenge reuses the nonce");
        QByteArray text;
        QVERIFY2(camera.Client.ReadToEnd(text, WaitTime), "the connection was not closed after the second 401 answer");
        QVERIFY2(car.WaitForLine("auth: rejected"), "no rejected line");
        QVERIFY(!car.Lines().contains("auth: ok"));
        QVERIFY(Terminate(car));
        return;
    }
    QCOMPARE(head.StatusLine, QByteArray("HTTP/1.1 200 OK"));
    // Like the car, ask again on the same connection without the line; the stream goes on.
    QVERIFY(camera.Client.Send(BareRequest));
    QString error;
    for (int i = 0; i < 2; ++i) {
        const auto part = camera.NextPart(error);
        QVERIFY2(part, qPrintable(error));
        QVERIFY(!QImage::fromData(part->Jpeg, "JPEG").isNull());
    }
    QVERIFY2(car.WaitForLine("auth: ok"), "no ok line");
    QVERIFY(!car.Lines().contains("auth: rejected"));
    QVERIFY(Terminate(car));
}

void tst_SimCar::closeAfter()
{
    SimulatedCar car({"--size", "160x120", "--close-after", "2"});
    QVERIFY2(car.Started(), "the port lines were not printed");
    // Each client in turn gets two parts and then the end of the connection, nothing else.
    for (int client = 1; client <= 2; ++client) {
        CameraStream camera(car.CameraPort());
        QVERIFY2(camera.HeadRead, "no response head");
        for (int i = 0; i < 2; ++i) {
            QString error;
            QVERIFY2(camera.NextPart(error), qPrintable(error));
        }
        QByteArray after;
        QVERIFY2(camera.Client.ReadToEnd(after, WaitTime), "the connection stayed open after two parts");
        // Extra bytes could be in either of two places: still on the socket, where ReadToEnd finds
        // them, or already taken into the body reader together with the second part.
        QVERIFY2(after.isEmpty() && camera.Body->Buffered() == 0, "bytes came after the second part");
        // Clients are numbered over the whole run, so the second round expects number 2, while the
        // frame count starts again for each.
        QVERIFY2(car.WaitForLine(QStringLiteral("camera: client %1 closed after 2 frames").arg(client)),
                 "no closed line");
    }
    QVERIFY(Terminate(car));
}

void tst_SimCar::stallAfter()
{
    SimulatedCar car({"--size", "160x120", "--stall-after", "1"});
    QVERIFY2(car.Started(), "the port lines were not printed");
    CameraStream camera(car.CameraPort());
    QVERIFY2(camera.HeadRead, "no response head");
    QString error;
    QVERIFY2(camera.NextPart(error), qPrintable(error));

    // Read on until a silence of 1.5 s with the connection still open, within a bound.
    QElapsedTimer clock;
    // Two clocks: this one bounds the whole search at 15 s, while quiet restarts with every piece
    // of data and so measures the present silence. With the first alone, a stream that never
    // stalls could not be told from one that does.
    clock.start();
    QElapsedTimer quiet;
    quiet.start();
    bool silentAndOpen = false;
    while (clock.elapsed() < 15000) {
        QByteArray bytes;
        // Reads past the body reader, straight from the socket, since only the arrival of bytes
        // matters from here on. No further part can be read from this stream afterwards.
        const auto read = camera.Client.ReadSome(bytes, 100ms);
        QVERIFY2(read != ReadResult::Closed, "the stalled connection was closed");
        if (read == ReadResult::Data)
            quiet.restart();
        else if (quiet.elapsed() > 1500) {
            silentAndOpen = true;
            break;
        }
    }
    QVERIFY2(silentAndOpen, "the stream never went silent");
    QVERIFY2(car.WaitForPrefix("camera: client 1 stalled after "), qPrintable("no stalled line:\n" + car.Lines().join('\n')));
    QVERIFY(Terminate(car));
}

void tst_SimCar::noLength()
{
    SimulatedCar car({"--size", "160x120", "--no-length"});
    QVERIFY2(car.Started(), "the port lines were not printed");
    CameraStream camera(car.CameraPort());
    QVERIFY2(camera.HeadRead, "no response head");
    // Each part: the boundary line, a Content-Type and no length, the empty line, one whole
    // JPEG, CR LF, then the next boundary line.
    const QByteArray boundaryLine = "--" + camera.Head.Boundary;
    QByteArray line;
    QVERIFY(camera.Body->ReadLine(line));
    QCOMPARE(line, boundaryLine);
    for (int i = 0; i < 2; ++i) {
        QList<QByteArray> header;
        while (camera.Body->ReadLine(line) && !line.isEmpty())
            header.append(line.toLower());
        // The comparison with the whole list proves that no length is sent; ReadPart could not be
        // used here, as it refuses such a part.
        QCOMPARE(header, QList<QByteArray>{"content-type: image/jpeg"});
        QByteArray body;
        // Image data may itself contain CR LF, and ReadLine removes it, so each line gets it back.
        // Example: "ab", CR LF, "cd" comes as two lines and is joined with one CR LF too many at
        // the end, the one that closes the part, which chop(2) takes off. The boundary line that
        // ends this loop also opens the next part.
        while (camera.Body->ReadLine(line) && line != boundaryLine)
            body += line + "\r\n";
        QCOMPARE(line, boundaryLine);
        body.chop(2);
        QVERIFY2(EndsJpeg(body), "the body between the boundaries is not one JPEG");
        QCOMPARE(QImage::fromData(body, "JPEG").size(), QSize(160, 120));
    }
    QVERIFY(Terminate(car));
}

void tst_SimCar::errorPage()
{
    SimulatedCar car({"--error-page"});
    QVERIFY2(car.Started(), "the port lines were not printed");
    for (int client = 1; client <= 2; ++client) {
        CameraStream camera(car.CameraPort());
        QVERIFY2(camera.HeadRead, "no response head");
        QCOMPARE(camera.Head.StatusLine, QByteArray("HTTP/1.1 503 Service Unavailable"));
        QVERIFY(!HeaderValue(camera.Head.Lines, "Content-Type").isEmpty());
        QByteArray rest;
        QVERIFY2(camera.Client.ReadToEnd(rest, WaitTime), "the connection was not closed after the page");
        QVERIFY2(car.WaitForLine(QStringLiteral("camera: client %1 answered with an error page").arg(client)),
                 qPrintable(car.Lines().join('\n')));
    }
    QVERIFY(Terminate(car));
}

void tst_SimCar::goSilentAfter()
{
    SimulatedCar car({"--size", "160x120", "--go-silent-after", "1"});
    QVERIFY2(car.Started(), "the port lines were not printed");
    CameraStream before(car.CameraPort());
    QVERIFY2(before.HeadRead, "no response head");
    QString error;
    QVERIFY2(before.NextPart(error), qPrintable(error));
    QVERIFY2(car.WaitForPrefix("camera: client 1 went silent after "), qPrintable(car.Lines().join('\n')));

    // A connection made after the car "came back" streams, while the old one stays open and
    // silent.
    CameraStream after(car.CameraPort());
    QVERIFY2(after.HeadRead, "no response head after the silence");
    for (int i = 0; i < 3; ++i)
        QVERIFY2(after.NextPart(error), qPrintable(error));
    QByteArray bytes;
    // Empties the old connection first, without waiting, until nothing more is there. Otherwise
    // frames sent before the silence would look like a stream that still runs. TimedOut below then
    // means silent but open; a closed connection would give another result.
    while (before.Client.ReadSome(bytes, 0ms) == ReadResult::Data) {
    } // what was sent before the silence
    bytes.clear();
    QCOMPARE(before.Client.ReadSome(bytes, 300ms), ReadResult::TimedOut);
    QVERIFY(Terminate(car));
}

// SIGUSR1 stops the camera as a crash of the car's camera program would: its connections end
// and its port refuses; SIGUSR2 starts it again on the same port. The command port stays.
void tst_SimCar::cameraStopsAndStartsOnSignals()
{
    SimulatedCar car({"--size", "160x120"});
    QVERIFY2(car.Started(), "the port lines were not printed");
    CameraStream camera(car.CameraPort());
    QVERIFY2(camera.HeadRead, "no response head");
    QString error;
    QVERIFY2(camera.NextPart(error), qPrintable(error));

    car.Signal(SIGUSR1);
    // The line must have come before the port is tried, since a signal returns at once and the
    // camera may still be listening for a moment.
    QVERIFY2(car.WaitForLine("camera: stopped"), qPrintable(car.Lines().join('\n')));
    QByteArray rest;
    QVERIFY2(camera.Client.ReadToEnd(rest, WaitTime), "the camera connection stayed open");
    QVERIFY2(!LoopbackClient(car.CameraPort()).IsOpen(), "the stopped camera's port took a connection");
    LoopbackClient link(car.CommandPort());
    QVERIFY2(link.IsOpen(), "the command port went with the camera");

    car.Signal(SIGUSR2);
    QVERIFY2(car.WaitForLine("camera: started"), qPrintable(car.Lines().join('\n')));
    CameraStream again(car.CameraPort());
    QVERIFY2(again.HeadRead, "no response head after the restart");
    QVERIFY2(again.NextPart(error), qPrintable(error));
    QVERIFY(Terminate(car));
}

void tst_SimCar::durationEndsByItself()
{
    SimulatedCar car({"--duration", "1"}, 0s);
    QVERIFY2(car.Started(), "the port lines were not printed");
    // A client in the middle of a stream does not keep it alive.
    LoopbackClient camera(car.CameraPort());
    QVERIFY(camera.Send(BareRequest));
    // The duration of 1 s gets a bound of 15 s to allow for a slow start and end. No signal is
    // sent here; the program has to stop although the client is connected and reads nothing.
    QVERIFY2(EndsCleanly(car, 15s), "the program did not end cleanly by itself");
    QByteArray bytes;
    QVERIFY2(camera.ReadToEnd(bytes, WaitTime), "the camera connection outlived the program");
}

void tst_SimCar::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: drovik-simcar";
    QTest::newRow("version") << QStringList{"--version"} << 0 << QStringLiteral("drovik-simcar %1").arg(DrovikVersion);
    QTest::newRow("bad value, in one line") << QStringList{"--cmd-port", "x"} << 2
                                            << "drovik-simcar: --cmd-port wants a port number from 0 to 65535, not 'x' (see --help)";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "bogus";
    QTest::newRow("bad value") << QStringList{"--fps", "fast"} << 2 << "fast";
    // Port 0 lets the system pick a free port, so a port in use cannot be the reason for the
    // failure and only the file is left. This error ends with 1, while the command lines refused
    // above end with 2.
    QTest::newRow("raw file in a missing folder") << QStringList{"--cmd-port", "0", "--cam-port", "0", "--raw", "/nonexistent/dir/x"}
                                                  << 1 << "/nonexistent/dir/x";
}

void tst_SimCar::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    ChildProcess program(BuiltProgram("drovik-simcar"), arguments);
    QVERIFY2(program.WaitForEnd(WaitTime), "the program did not end");
    // Comes before the exit code, which has no meaning after a crash.
    QCOMPARE(program.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.Process().exitCode(), exitCode);
    // Help and version are expected on stdout, error messages on stderr, so a message in the wrong
    // stream fails the test.
    const QString text = exitCode == 0 ? program.Lines().join(u'\n') : program.Errors();
    QVERIFY2(text.contains(output), qPrintable(text));
}

QTEST_MAIN(tst_SimCar)
#include "tst_simcar.moc"
