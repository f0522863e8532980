// The settings file as the window uses it: what the window shows at start for a given file,
// the exact bytes a save writes, what a save keeps of another program's file, and the read
// failures that end the start.
#include "platform/core/Exception.h"
#include "platform/widgets/TrackBar.h"
#include "shell/Defaults.h"
#include "shell/MainWindow.h"
#include "platform/widgets/Shapes.h"
#include "shell/SetupPanel.h"
#include "camera/StreamWorkerList.h"
#include "tests/shell/WindowClick.h"
#include "tests/shared/StreamServer.h"
#include "tests/shared/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

QByteArray SavedFile(const QString& ip, bool reverseV, bool reverseH, bool camera)
{
    return Bom + "[setup]\r\nip=" + ip.toUtf8() + "\r\nreverseV=" + (reverseV ? "1" : "0") + "\r\nreverseH="
           + (reverseH ? "1" : "0") + "\r\ncamera=" + (camera ? "1" : "0") + "\r\n\r\n";
}

} // namespace

class tst_Settings : public QObject {
    Q_OBJECT
private slots:
    void firstStartCreatesNoFile();
    void firstSaveWritesExactBytesAndAgainTheSame();
    void savedValuesComeBackTrimDoesNot();
    void load_data();
    void load();
    void saveKeepsOtherSectionsNotComments();
    void savedCameraStartsDuringCreation();
    void readFailureEndsCreation_data();
    void readFailureEndsCreation();
    void cameraThatCannotStartLeavesTheWindowUsable();
};

void tst_Settings::firstStartCreatesNoFile()
{
    TempHome home;
    ErrorRecorder errors;
    TfrmMain w;
    QCOMPARE(w.FrameSetup->eIP->text(), QString::fromLatin1(DefaultVehicleAddress));
    QVERIFY(!w.FrameSetup->cReverseV->isChecked());
    QVERIFY(!w.FrameSetup->cReverseH->isChecked());
    QVERIFY(!w.chkCamera->isChecked());
    QVERIFY(!w.CameraDecoder);
    QVERIFY(w.FrameSetup->isVisibleTo(&w));
    QCOMPARE(w.FrameSetup->TrackBarSteering->Value(), 0.0);
    QVERIFY(!QFile::exists(home.SettingsPath()));
    QCOMPARE(QDir(home.Documents()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // Opening the panel again saves nothing either.
    w.btnSetup->click();
    QVERIFY(!QFile::exists(home.SettingsPath()));
    QCOMPARE(errors.Messages, QStringList());
}

void tst_Settings::firstSaveWritesExactBytesAndAgainTheSame()
{
    TempHome home;
    ErrorRecorder errors;
    TfrmMain w;
    w.FrameSetup->btnClose->click();
    QCOMPARE(errors.Messages, QStringList());
    const QByteArray first = ReadBytes(home.SettingsPath());
    QCOMPARE(first, SavedFile(QString::fromLatin1(DefaultVehicleAddress), false, false, false));

    w.btnSetup->click();
    w.FrameSetup->btnClose->click();
    QCOMPARE(ReadBytes(home.SettingsPath()), first);
    // No temporary file is left beside it.
    QCOMPARE(QDir(home.Documents()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"Harvex.ini"}));
}

void tst_Settings::savedValuesComeBackTrimDoesNot()
{
    TempHome home;
    ErrorRecorder errors;
    {
        TfrmMain w;
        w.FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
        w.FrameSetup->cReverseV->setChecked(true);
        w.FrameSetup->TrackBarSteering->SetValue(42.5);
        w.FrameSetup->btnClose->click();
        QCOMPARE(ReadBytes(home.SettingsPath()), SavedFile("127.0.0.1", true, false, false));
    }
    TfrmMain again;
    QCOMPARE(again.FrameSetup->eIP->text(), QStringLiteral("127.0.0.1"));
    QVERIFY(again.FrameSetup->cReverseV->isChecked());
    QVERIFY(!again.FrameSetup->cReverseH->isChecked());
    QCOMPARE(again.FrameSetup->TrackBarSteering->Value(), 0.0);
    QCOMPARE(errors.Messages, QStringList());
}

void tst_Settings::load_data()
{
    QTest::addColumn<QByteArray>("file"); // after the byte-order mark
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("reverseV");
    QTest::addColumn<bool>("reverseH");
    const QString def = QString::fromLatin1(DefaultVehicleAddress);
    const auto reverseV = [&](const char* name, const QByteArray& text, bool on) {
        QTest::newRow(name) << "[setup]\r\nreverseV=" + text + "\r\n" << def << on << false;
    };
    reverseV("reverseV 2", "2", true);
    reverseV("reverseV 0x1", "0x1", true);
    reverseV("reverseV $1", "$1", true);
    reverseV("reverseV blank 1 blank", " 1 ", true);
    reverseV("reverseV -1", "-1", true);
    reverseV("reverseV 0", "0", false);
    reverseV("reverseV yes", "yes", false);
    reverseV("reverseV true", "true", false);
    reverseV("reverseV empty", "", false);
    QTest::newRow("upper-case section and key")
        << QByteArray("[SETUP]\r\nIP=127.0.0.1\r\nREVERSEH=1\r\n") << "127.0.0.1" << false << true;
    QTest::newRow("empty ip is no default") << QByteArray("[setup]\r\nip=\r\n") << "" << false << false;
    QTest::newRow("no setup section") << QByteArray("[other]\r\nip=127.0.0.1\r\nreverseV=1\r\n") << def << false << false;
    QTest::newRow("LF lines without a mark")
        << QByteArray("\n[setup]\nip = 127.0.0.1 \nreverseH = 1\n") << "127.0.0.1" << false << true;
}

void tst_Settings::load()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, ip);
    QFETCH(bool, reverseV);
    QFETCH(bool, reverseH);
    TempHome home;
    ErrorRecorder errors;
    // The LF row goes without a mark: such a file is read as UTF-8 as well.
    QVERIFY(WriteBytes(home.SettingsPath(), file.startsWith('\n') ? file : Bom + file));
    TfrmMain w;
    QCOMPARE(w.FrameSetup->eIP->text(), ip);
    QCOMPARE(w.FrameSetup->cReverseV->isChecked(), reverseV);
    QCOMPARE(w.FrameSetup->cReverseH->isChecked(), reverseH);
    QVERIFY(!w.chkCamera->isChecked());
    QVERIFY(w.FrameSetup->isVisibleTo(&w));
    QCOMPARE(errors.Messages, QStringList());
}

void tst_Settings::saveKeepsOtherSectionsNotComments()
{
    TempHome home;
    ErrorRecorder errors;
    QVERIFY(WriteBytes(home.SettingsPath(), Bom + "; written by hand\r\n[other]\r\nkey = value\r\n; gone\r\n\r\n"
                                                  "[Setup]\r\ncamera=0\r\nIP=127.0.0.1\r\nnote\r\n"));
    TfrmMain w;
    w.FrameSetup->cReverseH->setChecked(true);
    w.FrameSetup->btnClose->click();
    QCOMPARE(errors.Messages, QStringList());
    QCOMPARE(ReadBytes(home.SettingsPath()),
             Bom + "[other]\r\nkey=value\r\n\r\n[Setup]\r\ncamera=0\r\nIP=127.0.0.1\r\nnote\r\nreverseV=0\r\nreverseH=1\r\n\r\n");
}

void tst_Settings::savedCameraStartsDuringCreation()
{
    // HOME changes before the camera's thread starts: a change of the environment while another
    // thread reads it is a race.
    TempHome home;
    // The window asks the camera on the saved address (a saved address cannot carry a port of
    // its own) at the port it was created with: the loopback camera's.
    const StreamServer camera([](ServerConnection& c) {
        if (!c.ReadHead().isEmpty() && c.Send(StreamHead()))
            c.Wait(20s);
    });
    ErrorRecorder errors;
    QVERIFY(WriteBytes(home.SettingsPath(), Bom + "[setup]\r\ncamera=1\r\nip=127.0.0.1\r\n"));
    {
        TfrmMain w(WindowPorts{camera.Port()});
        // The saved address is in the field and the switch is on when creation ends; the camera's
        // change handler has run, so the camera was started from inside the creation.
        QCOMPARE(w.FrameSetup->eIP->text(), QStringLiteral("127.0.0.1"));
        QVERIFY(w.chkCamera->isChecked());
        QVERIFY2(w.CameraDecoder, "the camera's change handler ran during creation");
        QVERIFY(w.FrameSetup->isVisibleTo(&w));
        // ... with the saved address.
        QTRY_COMPARE(camera.Requests().size(), 1);
        QVERIFY2(camera.Requests().constFirst().startsWith("GET / HTTP/1.1\r\n"), camera.Requests().constFirst().constData());
    }
    QTRY_COMPARE_WITH_TIMEOUT(LiveStreamWorkers(), 0, 6000);
    QCOMPARE(errors.Messages, QStringList());
}

void tst_Settings::readFailureEndsCreation_data()
{
    QTest::addColumn<bool>("pathIsDirectory"); // else the file is not UTF-8
    QTest::addColumn<QString>("message");      // %1: the settings file's path
    QTest::newRow("not UTF-8") << false << "No mapping for the Unicode character exists in the target multi-byte code page";
    QTest::newRow("cannot be opened") << true << "Cannot open file \"%1\". Is a directory";
}

void tst_Settings::readFailureEndsCreation()
{
    QFETCH(bool, pathIsDirectory);
    QFETCH(QString, message);
    TempHome home;
    ErrorRecorder errors;
    if (pathIsDirectory)
        QVERIFY(QDir().mkpath(home.SettingsPath()));
    else
        QVERIFY(WriteBytes(home.SettingsPath(), Bom + "[setup]\r\nip=Gr\xFC\xDF" "e\r\n"));
    try {
        TfrmMain w;
        QFAIL("the window was created");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), message.contains("%1") ? message.arg(home.SettingsPath()) : message);
    }
    // The failure ends the start; it is not shown by the window itself.
    QCOMPARE(errors.Messages, QStringList());
}

void tst_Settings::cameraThatCannotStartLeavesTheWindowUsable()
{
    // An address a user can type and save, but that no camera URL can take (the window appends
    // the car's camera port; nothing is reached).
    TempHome home;
    ErrorRecorder errors;
    QVERIFY(WriteBytes(home.SettingsPath(), Bom + "[setup]\r\nip=127.0.0.1:80\r\nreverseV=0\r\nreverseH=0\r\ncamera=1\r\n"));
    TfrmMain w;
    QVERIFY(!w.chkCamera->isChecked());
    QVERIFY(!w.CameraDecoder);
    QVERIFY(w.ImageCam->isHidden());
    QCOMPARE(w.FrameSetup->eIP->text(), QStringLiteral("127.0.0.1:80"));
    QVERIFY(w.FrameSetup->isVisibleTo(&w));
    // Shown once the window is up.
    w.show();
    QTRY_COMPARE(errors.Messages, QStringList({QStringLiteral("'80:7777' is not a valid integer value.")}));

    // The next save keeps the camera off; the next start opens without a word.
    w.FrameSetup->btnClose->click();
    QCOMPARE(ReadBytes(home.SettingsPath()), SavedFile("127.0.0.1:80", false, false, false));
    TfrmMain again;
    QApplication::processEvents();
    QCOMPARE(errors.Messages.size(), 1);
}

QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"
