// The error report: the text the box shows, and the guard that reports a failing handler and
// lets the program go on.
#include "platform/core/ErrorReport.h"
#include "platform/core/Exception.h"
#include "tests/shared/TestSupport.h"

#include <QTest>
#include <stdexcept>

// Pins the rule that decides whether an error text gets a closing period, and checks that a
// handler's failure ends in a recorded message instead of stopping the caller. Table rows drive
// the text check. The guard test collects what was reported and expects the same rule to have been
// applied to it.
class tst_ErrorReport : public QObject {
    Q_OBJECT
private slots:
    void errorBoxText_data();
    void errorBoxText();
    void guardReportsAndGoesOn();
};

void tst_ErrorReport::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter gets a period") << "No address specified" << "No address specified.";
    QTest::newRow("period kept") << "Done." << "Done.";
    QTest::newRow("quote sorts below period") << "on API 'send'" << "on API 'send'";
    QTest::newRow("bang sorts below period") << "Stop!" << "Stop!";
    QTest::newRow("closing parenthesis below period") << "(x)" << "(x)";
    // '7' is 0x37, above '.' at 0x2E, so a period is added; ')' in the row before is 0x29 and gets
    // none.
    QTest::newRow("digit above period") << "code 7" << "code 7.";
    QTest::newRow("empty") << "" << "";
}

void tst_ErrorReport::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message), shown);
}

void tst_ErrorReport::guardReportsAndGoesOn()
{
    ErrorRecorder errors;
    RunGuarded([] { throw Exception(QStringLiteral("No address specified")); });
    // Not derived from Exception here: a plain standard exception must be caught and reported too.
    RunGuarded([] { throw std::runtime_error("plain failure"); });
    bool ranAfter = false;
    RunGuarded([&] { ranAfter = true; });
    QCOMPARE(errors.Messages, QStringList({"No address specified.", "plain failure."}));
    QVERIFY(ranAfter);
}

QTEST_GUILESS_MAIN(tst_ErrorReport)
#include "tst_errorreport.moc"
