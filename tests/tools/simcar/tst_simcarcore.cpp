// The simulated car's pieces in-process: the record split, the record line, the chunked coding,
// the Digest parameter parsing and the command line.
#include "tools/simcar/ChunkedEncoder.h"
#include "tools/simcar/DigestGuard.h"
#include "tools/simcar/RecordSplitter.h"
#include "tools/simcar/SimCarOptions.h"

#include <QTest>

using namespace simcar;

// Feeds fixed inputs to the record splitter, the chunked encoder, the Digest guard and the option
// parser, all in one process, and compares the results with values written out here. Qt Test finds
// the private slots through the meta-object: a slot ending in _data fills a table first, then its
// partner runs once per row and fetches the columns by name. Slots without a table run once. The
// slots share no members, so each builds its own objects and the order of the slots doesn't
// matter.
class tst_SimCarCore : public QObject {
    Q_OBJECT

private slots:
    void splitIgnoresReadSizes_data();
    void splitIgnoresReadSizes();
    void recordLine_data();
    void recordLine();
    void chunkedRoundTrip();
    void digestParams_data();
    void digestParams();
    void digestCheck();
    void options_data();
    void options();
    void badOptions_data();
    void badOptions();
    void cameraFaultOptions_data();
    void cameraFaultOptions();
};

namespace {

// Copies the encoded bytes into the QByteArray, so the result outlives the local PackBytes.
QByteArray RecordBytes(const PackRec& rec)
{
    const PackBytes bytes = EncodePackRec(rec);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Undoes the chunked coding; records each chunk's size. Fails on a malformed chunk.
bool Dechunk(const QByteArray& wire, QByteArray& body, QList<qsizetype>& sizes)
{
    // At the top of each pass this is the offset of a size line.
    qsizetype at = 0;
    for (;;) {
        const qsizetype eol = wire.indexOf("\r\n", at);
        if (eol < 0)
            return false;
        bool ok = false;
        // Sizes are hexadecimal: "3e8" gives 1000. Anything else on the size line makes the
        // conversion fail, and with it the whole body.
        const qsizetype size = wire.mid(at, eol - at).toLongLong(&ok, 16);
        if (!ok)
            return false;
        at = eol + 2;
        // The zero chunk ends the body. Exactly one CRLF may follow, so trailing bytes fail, and
        // the zero isn't added to the sizes.
        if (size == 0)
            return wire.mid(at) == "\r\n";
        // Checked before the data is taken. A size that disagrees with the data misses the CRLF,
        // and a body cut short makes mid() return too little, so both end in false.
        if (wire.mid(at + size, 2) != "\r\n")
            return false;
        body += wire.mid(at, size);
        sizes.append(size);
        // Steps over the data and its CRLF. For "5\r\nabcde\r\n" the data starts at 3, so the next
        // size line is at 3 + 5 + 2 = 10.
        at += size + 2;
    }
}

} // namespace

void tst_SimCarCore::splitIgnoresReadSizes_data()
{
    QTest::addColumn<int>("readSize");
    QTest::newRow("one byte at a time") << 1;
    QTest::newRow("7 bytes") << 7;
    // The first read yields no record; its 28 bytes must be kept until the second read brings the
    // missing one.
    QTest::newRow("28, one short of a record") << 28;
    QTest::newRow("exactly a record") << 29;
    QTest::newRow("one past a record") << 30;
    // The first 72 bytes hold two records (58 bytes) and leave 14 over, so one read must both
    // return several records and keep a rest.
    QTest::newRow("two and a half records") << 72;
    // More than the 156 bytes of the stream, so a single read carries it all.
    QTest::newRow("everything at once") << 10000;
}

void tst_SimCarCore::splitIgnoresReadSizes()
{
    QFETCH(int, readSize);
    std::vector<PackRec> sent;
    QByteArray stream;
    for (int i = 0; i < 5; ++i) {
        // Every record differs from the others, so a lost, repeated or swapped one shows in the
        // comparison. For i = 4 it has X=-96, Y=96, data 4 and green 132.
        const PackRec rec{ModeMove + i % 3, -100 + i, 100 - i, i, 255, 128 + i, i, false};
        sent.push_back(rec);
        stream += RecordBytes(rec);
    }
    // Brings the stream to 5 * 29 + 11 = 156 bytes.
    stream += QByteArray(11, '\x7f'); // a record begun but never finished

    RecordSplitter splitter;
    std::vector<PackRec> received;
    // The same splitter takes all reads, as it carries the unfinished bytes from one to the next.
    // The minimum keeps the last read inside the stream: at size 72 the reads start at 0, 72 and
    // 144, and the last has 12 bytes.
    for (qsizetype at = 0; at < stream.size(); at += readSize)
        for (const PackBytes& bytes : splitter.Feed(stream.constData() + at, std::size_t(std::min<qsizetype>(readSize, stream.size() - at))))
            received.push_back(DecodePackRec(bytes.data()));
    QVERIFY(received == sent);
    QCOMPARE(splitter.Pending(), std::size_t(11));
    // The unfinished record has to go, or its 11 bytes would become the start of whatever is fed
    // next.
    splitter.Reset();
    QCOMPARE(splitter.Pending(), std::size_t(0));
}

void tst_SimCarCore::recordLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");
    // The bytes are written by hand, so the layout is checked without the encoder: seven
    // little-endian 32-bit integers, then one byte for the bool. 9cffffff reads as -100 and
    // 64000000 as 100; the 17 zero bytes fill up to 29.
    QTest::newRow("move at full left and full ahead")
        << QByteArray::fromHex("010000009cffffff64000000") + QByteArray(17, '\0')
        << "record: mode=Move X=-100 Y=100 data=0 r=0 g=0 b=0 bool=0";
    QTest::newRow("colour after button B and a move")
        << QByteArray::fromHex("0300000019000000d8ffffff02000000ff000000800000000000000000")
        << "record: mode=Colour X=25 Y=-40 data=2 r=255 g=128 b=0 bool=0";
    // Built with the encoder, unlike the rows in hex, so encoder and formatter must agree on the
    // layout.
    QTest::newRow("button C") << RecordBytes({ModeButton, 0, 0, 3, 0, 0, 0, false})
                              << "record: mode=Button X=0 Y=0 data=3 r=0 g=0 b=0 bool=0";
    // A mode without a name is printed as its number, and the last byte as it came: 5, which a
    // decoded bool could not hold.
    QTest::newRow("unknown mode and a set bool byte")
        << QByteArray::fromHex("07000000000000000000000000000000000000000000000000000000") + QByteArray(1, '\x05')
        << "record: mode=7 X=0 Y=0 data=0 r=0 g=0 b=0 bool=5";
}

void tst_SimCarCore::recordLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    // Catches a mistyped row before it can look like a splitter error.
    QCOMPARE(bytes.size(), qsizetype(PackRecSize));
    RecordSplitter splitter;
    const auto records = splitter.Feed(bytes.constData(), std::size_t(bytes.size()));
    // A failed QCOMPARE leaves the slot, so front() below is never called on an empty result.
    QCOMPARE(records.size(), std::size_t(1));
    QCOMPARE(FormatRecord(records.front()), line);
}

void tst_SimCarCore::chunkedRoundTrip()
{
    // Parts of uneven sizes, so chunk borders fall anywhere in them.
    QByteArray body;
    QByteArray wire;
    ChunkedEncoder encoder;
    for (int part = 0; part < 6; ++part) {
        // Part sizes run 700, 2231, 3762 and so on up to 8355, 27165 bytes in total. Each part has
        // its own letter, so bytes out of order show in the comparison.
        QByteArray bytes(700 + part * 1531, char('a' + part));
        body += bytes;
        wire += encoder.Encode(bytes);
    }
    // Has to come last: it ends the body with the zero chunk, after which Dechunk accepts no more
    // data.
    wire += encoder.Finish();

    QByteArray decoded;
    QList<qsizetype> sizes;
    QVERIFY2(Dechunk(wire, decoded, sizes), "the wire bytes are not a well-formed chunked body");
    QCOMPARE(decoded, body);
    // The chunk sizes expected in turn, whatever the sizes passed to Encode. One round is 5138
    // bytes, so 27165 bytes take five rounds, then 1000, 37 and a last chunk of 438.
    const QList<qsizetype> cycle{1000, 37, 4096, 5};
    // Leaves out the last chunk, which holds only what remained.
    for (qsizetype i = 0; i + 1 < sizes.size(); ++i)
        QCOMPARE(sizes[i], cycle[i % cycle.size()]);
    // The last chunk may be shorter than its turn allows, never longer: here 438 against 4096. The
    // list can't be empty, since the decoded body matched a non-empty one.
    QVERIFY(sizes.last() <= cycle[(sizes.size() - 1) % cycle.size()]);

    // With nothing encoded, only the terminator comes out, with no data chunk before it.
    ChunkedEncoder empty;
    QCOMPARE(empty.Finish(), QByteArray("0\r\n\r\n"));
}

void tst_SimCarCore::digestParams_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("realm");
    QTest::addColumn<QByteArray>("nonce");
    QTest::addColumn<QByteArray>("qop");

    QTest::newRow("comma and blank") << QByteArray(R"(Digest username="u", realm="r", nonce="n1", qop=auth)") << true
                                     << QByteArray("r") << QByteArray("n1") << QByteArray("auth");
    QTest::newRow("comma alone, qop quoted") << QByteArray(R"(Digest username="u",realm="r",nonce="n1",qop="auth")")
                                             << true << QByteArray("r") << QByteArray("n1") << QByteArray("auth");
    // A comma inside quotes must not end the parameter. The nonce is unquoted, and the absent qop
    // is expected as an empty value.
    QTest::newRow("comma and blank inside quotes")
        << QByteArray(R"(Digest realm="a, b,c", nonce=n2)") << true << QByteArray("a, b,c") << QByteArray("n2") << QByteArray();
    // The backslashes are dropped from the value, and NONCE is found under its lower-case name.
    QTest::newRow("escaped quote") << QByteArray(R"(Digest realm="say \"hi\", ok", NONCE="x")") << true
                                   << QByteArray(R"(say "hi", ok)") << QByteArray("x") << QByteArray();
    // Blanks around names, values, the equals sign and the ends are dropped.
    QTest::newRow("scheme in other case, extra blanks") << QByteArray("  digest   Realm = r ,nonce=\"n\"  ") << true
                                                        << QByteArray("r") << QByteArray("n") << QByteArray();
    QTest::newRow("basic scheme") << QByteArray("Basic dXNlcjpwYXNz") << false << QByteArray() << QByteArray()
                                  << QByteArray();
    // A Digest header needs at least one parameter to count as valid.
    QTest::newRow("scheme alone") << QByteArray("Digest") << false << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("parameter without value") << QByteArray("Digest realm") << false << QByteArray() << QByteArray()
                                             << QByteArray();
}

void tst_SimCarCore::digestParams()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, valid);
    const auto params = ParseDigestParams(header);
    QCOMPARE(params.has_value(), valid);
    // An invalid header has no parameters, and the optional must not be dereferenced below.
    if (!valid)
        return;
    QTEST(params->value("realm"), "realm");
    QTEST(params->value("nonce"), "nonce");
    QTEST(params->value("qop"), "qop");
}

void tst_SimCarCore::digestCheck()
{
    // One guard, several answers to its challenge: only the one that proves the password for
    // this request and this server passes.
    DigestGuard guard("alice", "secret");
    // Nonce and opaque come from the guard's own challenge, so the answers below fit this very
    // object.
    const auto challenge = ParseDigestParams(guard.Challenge());
    QVERIFY(challenge);
    const QByteArray nonce = challenge->value("nonce");
    const QByteArray opaque = challenge->value("opaque");
    QCOMPARE(challenge->value("realm"), QByteArray(DigestRealm));
    QCOMPARE(challenge->value("qop"), QByteArray("auth"));

    // Builds a complete client answer. The method enters only the hash, not the header text, and
    // the count and cnonce must be the same in both places.
    const auto answer = [&](QByteArray user, QByteArray pass, QByteArray useNonce, QByteArray uri, QByteArray method) {
        const QByteArray ha1 = Md5Hex(user + ":" + DigestRealm + ":" + pass);
        const QByteArray ha2 = Md5Hex(method + ":" + uri);
        const QByteArray response = Md5Hex(ha1 + ":" + useNonce + ":00000001:c0ffee:auth:" + ha2);
        return "Digest username=\"" + user + "\",realm=\"" + DigestRealm + "\",nonce=\"" + useNonce +
               "\",qop=\"auth\",opaque=\"" + opaque + "\",uri=\"" + uri + "\",cnonce=\"c0ffee\",nc=00000001,response=\"" +
               response + "\"";
    };
    QVERIFY(guard.Check(answer("alice", "secret", nonce, "/", "GET"), "GET", "/"));
    QVERIFY(guard.Check(answer("alice", "secret", nonce, "/a?b=1", "GET"), "GET", "/a?b=1"));
    QVERIFY(!guard.Check(answer("alice", "Secret", nonce, "/", "GET"), "GET", "/"));
    QVERIFY(!guard.Check(answer("bob", "secret", nonce, "/", "GET"), "GET", "/"));
    // This answer is consistent in itself, as the hash uses the same nonce as the header. It fails
    // only because the guard didn't issue that nonce.
    QVERIFY(!guard.Check(answer("alice", "secret", "0123456789abcdef0123456789abcdef", "/", "GET"), "GET", "/"));
    // The hash is right for /other, so the guard must also compare the uri with the request's
    // target.
    QVERIFY2(!guard.Check(answer("alice", "secret", nonce, "/other", "GET"), "GET", "/"), "uri differs from the target");
    // The header names no method, so the mismatch shows only in the hash, which was made for POST.
    QVERIFY(!guard.Check(answer("alice", "secret", nonce, "/", "POST"), "GET", "/"));
    QVERIFY(!guard.Check("Basic YWxpY2U6c2VjcmV0", "GET", "/"));
}

void tst_SimCarCore::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("summary");
    // The fields stand in the order in which options() joins them. The three zeros are stall,
    // close and bad frame when not given; "forever" is a duration that isn't set.
    const QString defaults = "127.0.0.1 9001 7777 640x480 30 world plain nodigest 0 0 0 forever";
    QTest::newRow("defaults") << QStringList() << defaults;
    // Covers both ways to pass a value, the two ends of the port range, and a password with a
    // colon: "al:pa:ss" splits at the first one into al and pa:ss. Duration 0 is a real value,
    // distinct from "forever".
    QTest::newRow("everything")
        << QStringList{"--listen", "::1", "--cmd-port", "0", "--cam-port=65535", "--size", "320x240", "--fps", "12.5",
                       "--pattern", "--chunked", "--digest", "al:pa:ss", "--stall-after", "1.5", "--close-after", "2",
                       "--bad-frame-every", "3", "--duration", "0"}
        << "::1 0 65535 320x240 12.5 pattern chunked al/pa:ss 1.5 2 3 0";
    // The password may be empty; an empty user is refused, as badOptions_data shows.
    QTest::newRow("empty password") << QStringList{"--digest", "al:"}
                                    << "127.0.0.1 9001 7777 640x480 30 world plain al/ 0 0 0 forever";
}

void tst_SimCarCore::options()
{
    QFETCH(QStringList, arguments);
    const SimCarOptions o = ParseSimCarOptions(arguments);
    const CameraSettings& c = o.Camera;
    // One string for all settings, so an option that changes a field it shouldn't fails the row
    // too. User and password are joined with a slash to show where the colon split them.
    const QString summary =
        QStringList{o.ListenAddress,
                    QString::number(o.CommandPort),
                    QString::number(o.CameraPort),
                    QStringLiteral("%1x%2").arg(c.Size.width()).arg(c.Size.height()),
                    QString::number(c.Fps),
                    c.Pattern ? "pattern" : "world",
                    c.Chunked ? "chunked" : "plain",
                    c.DigestUser ? QString::fromUtf8(*c.DigestUser + "/" + c.DigestPassword) : "nodigest",
                    QString::number(c.StallAfter),
                    QString::number(c.CloseAfter),
                    QString::number(c.BadFrameEvery),
                    o.Duration ? QString::number(*o.Duration) : "forever"}
            .join(' ');
    QTEST(summary, "summary");
    QCOMPARE(o.Request, ProgramRequest::Run);
}

void tst_SimCarCore::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    // A piece the error text must contain, either the option's name or the refused value, so that
    // the user can tell what was wrong.
    QTest::addColumn<QString>("messagePart");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
    QTest::newRow("missing value") << QStringList{"--cmd-port"} << "cmd-port";
    QTest::newRow("stray argument") << QStringList{"extra"} << "extra";
    // One past 65535, which options_data accepts.
    QTest::newRow("port past the limit") << QStringList{"--cmd-port", "65536"} << "65536";
    QTest::newRow("negative port") << QStringList{"--cam-port", "-1"} << "-1";
    // The address must be numeric; names are not looked up.
    QTest::newRow("host name") << QStringList{"--listen", "localhost"} << "localhost";
    QTest::newRow("fps 0") << QStringList{"--fps", "0"} << "--fps";
    QTest::newRow("size without x") << QStringList{"--size", "640"} << "640";
    QTest::newRow("size below the limit") << QStringList{"--size", "15x480"} << "15x480";
    QTest::newRow("size past the limit") << QStringList{"--size", "640x4097"} << "640x4097";
    QTest::newRow("digest without user") << QStringList{"--digest", ":pass"} << ":pass";
    QTest::newRow("digest without colon") << QStringList{"--digest", "user"} << "user";
    // Zero is the field's value when the option is absent, so it can't be asked for explicitly.
    QTest::newRow("stall after 0") << QStringList{"--stall-after", "0"} << "stall-after";
    QTest::newRow("close after 0") << QStringList{"--close-after", "0"} << "close-after";
    QTest::newRow("bad frame every x") << QStringList{"--bad-frame-every", "x"} << "bad-frame-every";
    QTest::newRow("negative duration") << QStringList{"--duration", "-1"} << "duration";
    QTest::newRow("go silent after 0") << QStringList{"--go-silent-after", "0"} << "go-silent-after";
    QTest::newRow("go silent after x") << QStringList{"--go-silent-after", "x"} << "go-silent-after";
    // A switch given a value is an error; the value is not ignored.
    QTest::newRow("no-length takes no value") << QStringList{"--no-length=1"} << "no-length";
    QTest::newRow("pattern takes no value") << QStringList{"--pattern=1"} << "pattern";
}

void tst_SimCarCore::badOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, messagePart);
    try {
        ParseSimCarOptions(arguments);
        // Reached only if the parser didn't throw.
        QFAIL("the arguments were taken");
    } catch (const UsageError& error) {
        // On a mismatch the parser's own message is printed as the reason.
        QVERIFY2(QString::fromStdString(error.what()).contains(messagePart), error.what());
    }
}

// These three settings are not in the summary string of options(), so they get their own table.
void tst_SimCarCore::cameraFaultOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<double>("goSilentAfter");
    QTest::addColumn<bool>("noLength");
    QTest::addColumn<bool>("errorPage");
    QTest::newRow("none") << QStringList() << 0.0 << false << false;
    QTest::newRow("all three") << QStringList{"--go-silent-after", "2.5", "--no-length", "--error-page"} << 2.5 << true
                               << true;
}

void tst_SimCarCore::cameraFaultOptions()
{
    QFETCH(QStringList, arguments);
    const CameraSettings camera = ParseSimCarOptions(arguments).Camera;
    // QTEST fetches the column as the type of the field, so the column types above must match the
    // fields of CameraSettings.
    QTEST(camera.GoSilentAfter, "goSilentAfter");
    QTEST(camera.NoLength, "noLength");
    QTEST(camera.ErrorPage, "errorPage");
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(tst_SimCarCore)
#include "tst_simcarcore.moc"
