// The Authorization line that answers the camera server's Digest challenge.
#include "camera/DigestAuth.h"
#include "platform/core/Exception.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// Realm, Qop, Nonce and Opaque each hold a whole parameter, name and quotes included, so the same
// constant can be joined into a challenge and listed in the expected answer.
const QString Status = QStringLiteral("HTTP/1.1 401 Unauthorized");
const QString Realm = QStringLiteral(R"(realm="testrealm@host.com")");
const QString Qop = QStringLiteral(R"(qop="auth,auth-int")");
const QString Nonce = QStringLiteral(R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093")");
const QString Opaque = QStringLiteral(R"(opaque="5ccc069c403ebaf9f0171e9517f40e41")");
const QString User = QStringLiteral("Mufasa");
const QString Pass = QStringLiteral("Circle Of Life");
const QString Uri = QStringLiteral("/dir/index.html");
const QString Cnonce = QStringLiteral("0a4f113b");
// RFC 2617, section 3.5.
const QString RfcResponse = QStringLiteral("6629fae49393a05397450978507c4ef1");
// The challenge offers auth and auth-int: the answer names the one it is computed for.
const QString RfcLine = QStringLiteral(
    R"(Authorization: Digest username="Mufasa",realm="testrealm@host.com",qop=auth,)"
    R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093",opaque="5ccc069c403ebaf9f0171e9517f40e41",)"
    R"(uri="/dir/index.html",cnonce="0a4f113b",nc=00000001,response="6629fae49393a05397450978507c4ef1")");

// Gives the header in its usual spelling with one blank after the scheme; rows that test another
// spelling write the header out themselves.
QString Challenge(const QString& params)
{
    return QStringLiteral("WWW-Authenticate: Digest ") + params;
}

// The line expected for target Uri and cnonce Cnonce.
QString Line(const QString& user, const QStringList& params, const QString& response)
{
    // The server's parameters go between username and uri in the order given, so an empty list
    // puts uri straight after username.
    QStringList entries{QStringLiteral("username=\"%1\"").arg(user)};
    entries << params << QStringLiteral(R"(uri="/dir/index.html")") << QStringLiteral(R"(cnonce="0a4f113b")")
            << QStringLiteral("nc=00000001") << QStringLiteral("response=\"%1\"").arg(response);
    // The answer is joined with bare commas, however the challenge was spaced.
    return QStringLiteral("Authorization: Digest ") + entries.join(u',');
}

} // namespace

// Qt Test runs the private slots as tests and calls a test once for each row of the slot with the
// same name plus _data. The tests build up from the helpers MD5Hex and Unquote, through
// DigestChallengeParams and DigestAuthorizationLine with a fixed cnonce, to
// BuildDigestAuthorization, which makes the cnonce itself and throws when the head holds no Digest
// challenge.
class tst_DigestAuth : public QObject {
    Q_OBJECT

private slots:
    void md5Hex_data();
    void md5Hex();
    void unquote_data();
    void unquote();
    void line_data();
    void line();
    void cnonceFromSource();
    void cnonceFromClock();
    void noChallengeThrows_data();
    void noChallengeThrows();
};

void tst_DigestAuth::md5Hex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");

    QTest::newRow("empty") << "" << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("abc") << "abc" << "900150983cd24fb0d6963f7d28e17f72";
    // The two characters hash as the two bytes "a?", not as the three bytes that UTF-8 would give.
    QTest::newRow("above U+007F counts as '?'") << QStringLiteral("a\u00e9") << "771d1f0f5e79495265522d3392ffbadb";
    // Two UTF-16 units go out on the wire as "??"; the hash takes what the server receives.
    QTest::newRow("beyond U+FFFF as two '?'")
        << QStringLiteral("?b\U0001F600") << "e87344b360f817d3ebd20ef959fee4ac";
}

void tst_DigestAuth::md5Hex()
{
    QFETCH(QString, text);
    QFETCH(QString, digest);
    // The comparison is case-sensitive, which pins the digest to lower-case hex digits.
    QCOMPARE(MD5Hex(text), digest);
}

void tst_DigestAuth::unquote_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");

    QTest::newRow("quoted") << R"("abc")" << "abc";
    QTest::newRow("empty quotes") << R"("")" << "";
    // This text both starts and ends with a quote, yet it is a single character: stripping needs a
    // length of at least two.
    QTest::newRow("one quote alone") << R"(")" << R"(")";
    QTest::newRow("unquoted") << "abc" << "abc";
    QTest::newRow("opening quote only") << R"("abc)" << R"("abc)";
    QTest::newRow("one pair only") << R"(""abc"")" << R"("abc")";
    // Only the outer pair goes; the backslash before the inner quote stays in the result.
    QTest::newRow("nothing unescaped") << R"("a\"b")" << R"(a\"b)";
}

void tst_DigestAuth::unquote()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    QCOMPARE(Unquote(text), result);
}

void tst_DigestAuth::line_data()
{
    QTest::addColumn<QStringList>("head");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("expected");

    const QString rfcParams = QStringList{Realm, Qop, Nonce, Opaque}.join(u", ");
    QTest::newRow("RFC 2617 example") << QStringList{Status, Challenge(rfcParams)} << User << Pass << RfcLine;
    // With no blanks to help, the comma inside the quotes of qop must still not split it: four
    // parameters come out, not five.
    QTest::newRow("commas without blanks")
        << QStringList{Status, Challenge(QStringList{Realm, Qop, Nonce, Opaque}.join(u','))} << User << Pass
        << RfcLine;
    // The double comma and the trailing one each leave an empty entry; three parameters remain,
    // trimmed of blanks and the tab.
    QTest::newRow("blanks around parameters, empty ones dropped")
        << QStringList{Status, Challenge("  " + Realm + " ,\tqop=auth,, " + Nonce + "  ,")} << User << Pass
        << Line(User, {Realm, "qop=auth", Nonce}, RfcResponse);
    QTest::newRow("quoted comma and blank stay in one parameter")
        << QStringList{Status, Challenge(R"(realm="cam, front door", )" + Nonce)} << User << Pass
        << Line(User, {R"(realm="cam, front door")", Nonce}, "35066d581ed1a9e4e4b5db5c32cda9c6");
    // The backslash keeps the second quote from closing the value, so the comma after it is still
    // inside. Taken as the end, it would cut the parameter at cam.
    QTest::newRow("escaped quote inside a quoted value")
        << QStringList{Status, Challenge(R"(realm="cam\", front", )" + Nonce)} << User << Pass
        << Line(User, {R"(realm="cam\", front")", Nonce}, "a8cc3d492e6b643437dcd95ddf215718");
    // Names are matched without regard to case, since the response equals the one for lower-case
    // names, but they go back spelled as the server sent them.
    QTest::newRow("Realm and NONCE in capitals")
        << QStringList{Status, Challenge(R"(Realm="testrealm@host.com", NONCE="dcd98b7102dd2f0e8b11d0f600bfb0c093")")}
        << User << Pass
        << Line(User, {R"(Realm="testrealm@host.com")", R"(NONCE="dcd98b7102dd2f0e8b11d0f600bfb0c093")"},
                RfcResponse);
    // The response is the same as for the quoted realm, because the quotes are no part of the
    // hashed value; the parameter itself is echoed without them.
    QTest::newRow("unquoted realm used unchanged")
        << QStringList{Status, Challenge("realm=testrealm@host.com, " + Nonce)} << User << Pass
        << Line(User, {"realm=testrealm@host.com", Nonce}, RfcResponse);
    // Also leaves out the blank after the colon.
    QTest::newRow("header name and scheme in other case")
        << QStringList{Status, "www-authenticate:DIGEST " + rfcParams} << User << Pass << RfcLine;
    QTest::newRow("Date and Server before the challenge")
        << QStringList{Status, "Date: Mon, 01 Jan 2024 00:00:00 GMT", "Server: cam", Challenge(rfcParams),
                       "Content-Length: 0"}
        << User << Pass << RfcLine;
    // A challenge of another scheme does not end the search; the later header is still found.
    QTest::newRow("Basic challenge before the Digest one")
        << QStringList{Status, R"(WWW-Authenticate: Basic realm="basic")", Challenge(rfcParams)} << User << Pass
        << RfcLine;
    // The scheme word may end the header, with no blank after it.
    QTest::newRow("challenge without parameters")
        << QStringList{Status, "WWW-Authenticate: Digest"} << User << Pass
        << Line(User, {}, "cb1e2418bed7ad8ccb533b7b7d0da880");
    // A qop with one option goes back as the server wrote it; a list is answered with auth
    // alone when it offers auth, and echoed when it does not.
    QTest::newRow("qop auth alone, quoted")
        << QStringList{Status, Challenge(QStringList{Realm, R"(qop="auth")", Nonce}.join(u", "))} << User << Pass
        << Line(User, {Realm, R"(qop="auth")", Nonce}, RfcResponse);
    QTest::newRow("qop auth-int alone")
        << QStringList{Status, Challenge(QStringList{Realm, "qop=auth-int", Nonce}.join(u", "))} << User << Pass
        << Line(User, {Realm, "qop=auth-int", Nonce}, RfcResponse);
    // Options are trimmed and compared without regard to case, so " Auth" counts as auth. The
    // chosen option is written afresh, which is why QOP comes back as a lower-case, unquoted
    // qop=auth.
    QTest::newRow("qop list with blanks, auth second")
        << QStringList{Status, Challenge(QStringList{Realm, R"(QOP="auth-int, Auth")", Nonce}.join(u", "))} << User
        << Pass << Line(User, {Realm, "qop=auth", Nonce}, RfcResponse);
    // Options are compared whole: a plain search for "auth" would find it inside auth-int.
    QTest::newRow("qop list without auth")
        << QStringList{Status, Challenge(QStringList{Realm, R"(qop="auth-int,token")", Nonce}.join(u", "))} << User
        << Pass << Line(User, {Realm, R"(qop="auth-int,token")", Nonce}, RfcResponse);
    QTest::newRow("empty user name and password")
        << QStringList{Status, Challenge(rfcParams)} << "" << ""
        << Line("", {Realm, "qop=auth", Nonce, Opaque}, "b2c35e90ccad49d0f82d071816672491");
    // CR and LF together become a single comma; sent raw, they would end the header in the middle
    // of the user name.
    QTest::newRow("line break in the user name does not break the line")
        << QStringList{Status, Challenge(rfcParams)} << "Mu\r\nfasa" << Pass
        << Line("Mu,fasa", {Realm, "qop=auth", Nonce, Opaque}, "d415579d098e9b5a8300a6fd2d26a626");
}

void tst_DigestAuth::line()
{
    QFETCH(QStringList, head);
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(QString, expected);

    // Cnonce is passed here as the finished value, whereas BuildDigestAuthorization hashes its
    // last argument to get one.
    QCOMPARE(DigestAuthorizationLine(DigestChallengeParams(head), user, pass, Uri, Cnonce), expected);
}

void tst_DigestAuth::cnonceFromSource()
{
    const QStringList head{Status, Challenge(QStringList{Realm, Qop, Nonce, Opaque}.join(u", "))};
    // MD5 of "x" becomes the cnonce.
    const QString line = BuildDigestAuthorization(head, User, Pass, Uri, QStringLiteral("x"));
    // The replacements work on a copy, as replace() edits in place. A new cnonce changes the
    // response too, so both are swapped and the rest must stay equal.
    QCOMPARE(line, QString(RfcLine)
                       .replace(Cnonce, QStringLiteral("9dd4e461268c8034f5c8564e155c67a6"))
                       .replace(RfcResponse, QStringLiteral("4b870f3ab7fa373b5254e8d1b2e59b10")));
}

void tst_DigestAuth::cnonceFromClock()
{
    // The challenge has neither qop nor opaque, so the pattern below expects nonce to be followed
    // directly by uri.
    const QStringList head{Status, Challenge(Realm + ", " + Nonce)};
    const QString line = BuildDigestAuthorization(head, User, Pass, Uri);
    // The delimiter re is needed because the pattern contains )" itself, which would end a plain
    // raw string early.
    const QRegularExpression form(QStringLiteral(
        R"re(^Authorization: Digest username="Mufasa",realm="testrealm@host.com",)re"
        R"re(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093",uri="/dir/index.html",)re"
        R"re(cnonce="([0-9a-f]{32})",nc=00000001,response="([0-9a-f]{32})"$)re"));
    const QRegularExpressionMatch match = form.match(line);
    // QVERIFY2 leaves the test on failure, so captured(1), the cnonce, is read only after a match.
    QVERIFY2(match.hasMatch(), qPrintable(line));
    // The response is computed with the cnonce that the line carries.
    QCOMPARE(DigestAuthorizationLine(DigestChallengeParams(head), User, Pass, Uri, match.captured(1)), line);
}

void tst_DigestAuth::noChallengeThrows_data()
{
    QTest::addColumn<QStringList>("head");

    QTest::newRow("empty head") << QStringList{};
    QTest::newRow("status line alone") << QStringList{Status};
    QTest::newRow("no challenge line") << QStringList{Status, "Content-Type: text/html", "Content-Length: 0"};
    QTest::newRow("Basic challenge only") << QStringList{Status, R"(WWW-Authenticate: Basic realm="cam")"};
    // The header name must match from the start of the line, not merely as its tail.
    QTest::newRow("longer header name") << QStringList{Status, R"(X-WWW-Authenticate: Digest realm="cam")"};
    // The scheme must be a whole word; Digest as a prefix is not enough.
    QTest::newRow("longer scheme word") << QStringList{Status, R"(WWW-Authenticate: DigestX realm="cam")"};
    QTest::newRow("challenge inside another header")
        << QStringList{Status, R"(Warning: WWW-Authenticate: Digest realm="cam")"};
}

void tst_DigestAuth::noChallengeThrows()
{
    QFETCH(QStringList, head);
    // Stays empty if nothing is thrown, so the one comparison at the end catches both a missing
    // exception and a wrong text.
    QString message;
    try {
        BuildDigestAuthorization(head, User, Pass, Uri, Cnonce);
    } catch (const Exception& error) {
        message = error.Message();
    }
    QCOMPARE(message, QStringLiteral("No Digest challenge in the answer of the camera server"));
}

// Runs the tests under QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(tst_DigestAuth)
#include "tst_digestauth.moc"
