// How the camera worker takes its URL apart: host, port and request target; and the one rule
// for a host and a port written together, both ways.
#include "platform/core/Exception.h"
#include "platform/core/HostPort.h"
#include "platform/core/UriSplitter.h"

#include <QTest>

// Runs URLs and host/port pairs through the splitting and joining functions and compares the parts
// with tables of expected values. Qt Test pairs a slot with the one of the same name ending in
// _data and runs it once per row, so the two names must stay in step, as must the column names and
// the QFETCH variables. No state passes between rows. The first pair covers URLs whose port
// converts, the second ports that split off but fail to convert, the third checks that joining,
// splitting and the URL splitter agree.
class tst_UriSplitter : public QObject {
    Q_OBJECT

private slots:
    void splits_data();
    void splits();
    void badPortFails_data();
    void badPortFails();
    void hostAndPort_data();
    void hostAndPort();
};

void tst_UriSplitter::splits_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    // The port as written, kept apart from its number: an absent port is empty text here but 80 in
    // the next column.
    QTest::addColumn<QString>("portText");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("target");

    QTest::newRow("host and port, no path") << "http://127.0.0.1:7777" << "127.0.0.1" << "7777" << 7777 << "/";
    QTest::newRow("no port") << "http://127.0.0.1/" << "127.0.0.1" << "" << 80 << "/";
    QTest::newRow("host name alone") << "http://camera.local" << "camera.local" << "" << 80 << "/";
    QTest::newRow("path, query and fragment")
        << "http://127.0.0.1:7777/cam/stream.mjpg?res=low&fps=10#top" << "127.0.0.1" << "7777" << 7777
        << "/cam/stream.mjpg?res=low&fps=10";
    QTest::newRow("fragment without query") << "http://h/a/b#c" << "h" << "" << 80 << "/a/b";
    // Once there is a '?', only a '#' after it starts a fragment; an earlier one belongs to the
    // path.
    QTest::newRow("'#' before the first '?' stays") << "http://h/a#b?c" << "h" << "" << 80 << "/a#b?c";
    QTest::newRow("empty query") << "http://h/a?" << "h" << "" << 80 << "/a";
    QTest::newRow("empty query with fragment") << "http://h/a?#top" << "h" << "" << 80 << "/a";
    QTest::newRow("directory") << "http://h/dir/" << "h" << "" << 80 << "/dir/";
    QTest::newRow("double slash") << "http://h//x" << "h" << "" << 80 << "//x";
    QTest::newRow("nothing percent-encoded") << "http://h/a b/c%20d?x y" << "h" << "" << 80 << "/a b/c%20d?x y";
    // With the C++ escapes undone, the path \cam\x.mjpg becomes /cam/x.mjpg, while the backslash
    // in the query p=a\b is left alone.
    QTest::newRow("backslashes before the query")
        << "http:\\\\127.0.0.1:7777\\cam\\x.mjpg?p=a\\b" << "127.0.0.1" << "7777" << 7777 << "/cam/x.mjpg?p=a\\b";
    QTest::newRow("backslash before a fragment")
        << "http://h\\a#x\\y" << "h" << "" << 80 << "/a";
    QTest::newRow("IPv6 with port") << "http://[::1]:7777/s" << "::1" << "7777" << 7777 << "/s";
    QTest::newRow("IPv6 without port") << "http://[fe80::1%eth0]" << "fe80::1%eth0" << "" << 80 << "/";
    QTest::newRow("user info up to the last '@' dropped")
        << "http://user:p@ss@127.0.0.1:7777/" << "127.0.0.1" << "7777" << 7777 << "/";
    QTest::newRow("user info before IPv6") << "http://u@[::1]:8080" << "::1" << "8080" << 8080 << "/";
    QTest::newRow("colon without port") << "http://h:/" << "h" << "" << 80 << "/";
    QTest::newRow("empty host") << "http://:7777/" << "" << "7777" << 7777 << "/";
    QTest::newRow("empty host and port") << "http:///x" << "" << "" << 80 << "/x";
    // Only empty text falls back to 80; a written 0 stays 0.
    QTest::newRow("port 0 is a number") << "http://h:0/" << "h" << "0" << 0 << "/";
    // The limit is on the value, not on the number of digits: seven digits still give 65535.
    QTest::newRow("highest port, leading zeros") << "http://h:0065535" << "h" << "0065535" << 65535 << "/";
    // Without a scheme nothing is taken as host or port; the whole text becomes the path, with a
    // slash put before it.
    QTest::newRow("no scheme: a path alone") << "127.0.0.1:7777/x" << "" << "" << 80 << "/127.0.0.1:7777/x";
}

void tst_UriSplitter::splits()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    QFETCH(QString, portText);
    QFETCH(int, port);
    QFETCH(QString, target);

    const SplitUri uri = SplitUrl(url);
    QCOMPARE(uri.Host, host);
    QCOMPARE(uri.Port, portText);
    QCOMPARE(PortNumber(uri.Port), port);
    QCOMPARE(RequestTarget(uri), target);
}

void tst_UriSplitter::badPortFails_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("portText");

    // The camera address field holds "1.2.3.4:1"; the worker appends ":7777".
    QTest::newRow("address with a port of its own") << "http://1.2.3.4:1:7777" << "1:7777";
    QTest::newRow("letters") << "http://h:http/" << "http";
    QTest::newRow("negative") << "http://h:-1/" << "-1";
    QTest::newRow("one past the highest port") << "http://h:65536/" << "65536";
    // Too long for a 32-bit or 64-bit integer: it must fail like the other rows, not wrap round to
    // some valid port.
    QTest::newRow("beyond 32 bits") << "http://h:99999999999999999999/" << "99999999999999999999";
    QTest::newRow("blank") << "http://h: 80/" << " 80";
}

void tst_UriSplitter::badPortFails()
{
    QFETCH(QString, url);
    QFETCH(QString, portText);

    // Outside the try on purpose: splitting accepts a bad port and hands it on as text, and only
    // the conversion throws.
    const SplitUri uri = SplitUrl(url);
    QCOMPARE(uri.Port, portText);
    try {
        PortNumber(uri.Port);
        QFAIL("no conversion error");
    } catch (const EConvertError& e) {
        // The message quotes the port untrimmed, so the blank row expects ' 80' with its space.
        QCOMPARE(e.Message(), QStringLiteral("'%1' is not a valid integer value").arg(portText));
    }
}

void tst_UriSplitter::hostAndPort_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("roundTrip"); // taken apart, written gives host and port again

    QTest::newRow("IPv4 and port") << "127.0.0.1" << "7777" << "127.0.0.1:7777" << true;
    QTest::newRow("name, no port") << "camera.local" << "" << "camera.local" << true;
    QTest::newRow("IPv6 loopback and port") << "::1" << "7777" << "[::1]:7777" << true;
    // The brackets are needed even without a port, to mark the colons as part of the host.
    QTest::newRow("IPv6, no port") << "::1" << "" << "[::1]" << true;
    QTest::newRow("IPv6 with a zone") << "fe80::1%eth0" << "80" << "[fe80::1%eth0]:80" << true;
    QTest::newRow("IPv4-mapped IPv6") << "::ffff:127.0.0.1" << "7777" << "[::ffff:127.0.0.1]:7777" << true;
    QTest::newRow("no host") << "" << "7777" << ":7777" << true;
    // An address typed with a port of its own stays as it is: the URL's port is then no number,
    // which the window tells.
    QTest::newRow("address with a port of its own") << "127.0.0.1:80" << "7777" << "127.0.0.1:80:7777" << false;
}

void tst_UriSplitter::hostAndPort()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, written);
    QFETCH(bool, roundTrip);

    QCOMPARE(JoinHostPort(host, port), written);
    const HostPort split = SplitHostPort(written);
    // The same text inside a URL must split the same way, also in the row that does not
    // round-trip.
    const SplitUri uri = SplitUrl(QStringLiteral("http://") + written + QStringLiteral("/x"));
    QCOMPARE(uri.Host, split.Host);
    QCOMPARE(uri.Port, split.Port);
    if (roundTrip) {
        QCOMPARE(split.Host, host);
        QCOMPARE(split.Port, port);
    } else {
        QVERIFY_THROWS_EXCEPTION(EConvertError, PortNumber(split.Port));
    }
}

QTEST_GUILESS_MAIN(tst_UriSplitter)
#include "tst_urisplitter.moc"
