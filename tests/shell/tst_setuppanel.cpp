// The setup panel: its controls and how they follow the window's size, Setup, Close and
// Connect with the link they create, and a save that fails and so ends the click.
#include "link/TRCSocket.h"
#include "platform/widgets/Control.h"
#include "platform/widgets/HueStrip.h"
#include "platform/widgets/Shapes.h"
#include "platform/widgets/TrackBar.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"
#include "tests/shell/WindowClick.h"
#include "tests/shared/Maximise.h"
#include "tests/shared/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <sys/stat.h>

namespace {

const QString Loopback = QStringLiteral("127.0.0.1");

// A shown window whose address field holds the loopback address (never a real car's), with the
// camera on a loopback port that refuses, so a camera switched on by a stray key reaches nobody.
// Linked, its link is there before the first Connect and points at a loopback car that takes
// records; Connect then connects to it (as a link that Connect creates does).
struct Rig {
    explicit Rig(bool createDocuments = true, bool linked = true) : Home(createDocuments)
    {
        W.FrameSetup->eIP->setText(Loopback);
        if (linked) {
            W.LinkSocket = std::make_unique<TRCSocket>();
            W.LinkSocket->port = Car.Port();
        }
        W.show();
    }
    TempHome Home;
    ErrorRecorder Errors;
    LoopbackPort NoCar;
    RecordReceiver Car;
    TfrmMain W{WindowPorts{NoCar.Port(), Car.Port()}};
};

QByteArray SavedFile(const QString& ip)
{
    return QByteArray("\xEF\xBB\xBF[setup]\r\nip=") + ip.toUtf8() + "\r\nreverseV=0\r\nreverseH=0\r\ncamera=0\r\n\r\n";
}

bool Near(QRectF a, QRectF b)
{
    return qAbs(a.x() - b.x()) < 0.01 && qAbs(a.y() - b.y()) < 0.01 && qAbs(a.width() - b.width()) < 0.01
           && qAbs(a.height() - b.height()) < 0.01;
}

// Which widget Qt's own delivery gives a press at the control's centre.
QWidget* ReceiverAtCentreOf(QWidget* window, QWidget* control)
{
    return window->childAt(control->mapTo(window, control->rect().center()));
}

QString Describe(QRectF r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class tst_SetupPanel : public QObject {
    Q_OBJECT
private slots:
    void controls();
    void rightEdgeControlsFollowTheWindow();
    void trimIsContinuousWithinRange();
    void setupShowsWithoutReloading();
    void connectAnswersAtOnce_data();
    void connectAnswersAtOnce();
    void panelStaysAsLeftWhileConnectWaits_data();
    void panelStaysAsLeftWhileConnectWaits();
    void closeSavesAddressButKeepsLinkAddress();
    void failedSaveEndsTheClick_data();
    void failedSaveEndsTheClick();
    void failedWriteLeavesOldFileWhole();
    void freshAccountGetsItsDocumentsFolder_data();
    void freshAccountGetsItsDocumentsFolder();
    void connectWithAnotherAddressMovesTheLink();
    void keyboardStaysOffWhatThePanelCovers();
};

void tst_SetupPanel::controls()
{
    TempHome home;
    TfrmMain w;
    const TFrameSetup* p = w.FrameSetup;
    // Creation (= drawing) order: the eleven on the backdrop, the read-out above it.
    const QList<QWidget*> onBackdrop{p->btnClose, p->btnConnect, p->eIP, p->Label1, p->cReverseV, p->cReverseH,
                                     p->TrackBarSteering, p->Label2, p->Layout1};
    QList<QWidget*> children;
    for (QObject* o : p->Rectangle1->children())
        if (auto* c = qobject_cast<QWidget*>(o))
            children.append(c);
    QCOMPARE(children, onBackdrop);
    QCOMPARE(p->ColorPicker1->parentWidget(), p->Layout1);
    QCOMPARE(p->lRGB->parentWidget(), p);
    QVERIFY(p->children().indexOf(p->lRGB) > p->children().indexOf(p->Rectangle1));

    const std::pair<QWidget*, QRectF> places[] = {
        {p->Rectangle1, {0, 0, 1024, 600}},     {p->btnClose, {924, 16, 80, 40}},
        {p->btnConnect, {183, 31, 146, 32}},    {p->eIP, {46, 31, 129, 32}},
        {p->Label1, {21, 39, 28, 17}},          {p->cReverseV, {46, 184, 187, 19}},
        {p->cReverseH, {46, 227, 187, 19}},     {p->TrackBarSteering, {46, 128, 283, 19}},
        {p->Label2, {46, 103, 283, 17}},        {p->Layout1, {904, 0, 120, 600}},
        {p->ColorPicker1, {45, 95, 33, 200}},   {p->lRGB, {904, 70, 120, 17}}, // widened by the window
    };
    for (const auto& [control, place] : places)
        QVERIFY2(Near(BoundsF(control), place), qPrintable(Describe(BoundsF(control))));

    QCOMPARE(p->btnClose->text(), QStringLiteral("Close"));
    QCOMPARE(p->btnConnect->text(), QStringLiteral("Connect"));
    QCOMPARE(p->Label1->text(), QStringLiteral("IP:"));
    QCOMPARE(p->cReverseV->text(), QStringLiteral("Reverse V"));
    QCOMPARE(p->cReverseH->text(), QStringLiteral("Reverse H"));
    QCOMPARE(p->Label2->text(), QStringLiteral("Steering wheel adjustment"));
    QCOMPARE(p->lRGB->text(), QStringLiteral("RGB:"));
    QCOMPARE(p->lRGB->alignment(), Qt::AlignCenter);
    QCOMPARE(QFontInfo(p->lRGB->font()).pixelSize(), 10);
    for (QWidget* white : {static_cast<QWidget*>(p->Label1), static_cast<QWidget*>(p->Label2),
                           static_cast<QWidget*>(p->cReverseV), static_cast<QWidget*>(p->cReverseH),
                           static_cast<QWidget*>(p->lRGB)})
        QCOMPARE(white->palette().color(QPalette::WindowText), QColor(Qt::white));
    // The backdrop takes the pointer; the labels lie on it without taking any. The colour
    // column lies over Close and takes the pointer only where the selector is.
    QCOMPARE(ReceiverAtCentreOf(&w, p->btnClose), p->btnClose);
    QCOMPARE(ReceiverAtCentreOf(&w, p->ColorPicker1), p->ColorPicker1);
    QCOMPARE(w.childAt(910, 400), p->Rectangle1);
    QVERIFY(TakesPointer(p->Rectangle1));
    QVERIFY(!TakesPointer(p->lRGB));
    QVERIFY(!TakesPointer(p->Label1));
}

void tst_SetupPanel::rightEdgeControlsFollowTheWindow()
{
    TempHome home;
    TfrmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY2(SetMaximised(w, true, QSize(1024, 600)), "waited for the maximised size");
    const TFrameSetup* p = w.FrameSetup;
    const QSizeF size(w.size());
    const double gain = size.width() - 1024;
    QVERIFY(Near(BoundsF(p->Rectangle1), QRectF(QPointF(0, 0), size)));
    QVERIFY2(Near(BoundsF(p->btnClose), QRectF(924 + gain, 16, 80, 40)), qPrintable(Describe(BoundsF(p->btnClose))));
    QVERIFY2(Near(BoundsF(p->lRGB), QRectF(904 + gain, 70, 120, 17)), qPrintable(Describe(BoundsF(p->lRGB))));
    QVERIFY2(Near(BoundsF(p->btnConnect), QRectF(183, 31, 146, 32)), "Connect keeps its place");
    // The colour column keeps its 1:5 proportions against the right edge.
    const double scale = std::min(size.width() / 120, size.height() / 600);
    const QRectF column(size.width() - 120 * scale, (size.height() - 600 * scale) / 2, 120 * scale, 600 * scale);
    QVERIFY2(Near(BoundsF(p->Layout1), column), qPrintable(Describe(BoundsF(p->Layout1))));
    QVERIFY2(Near(BoundsF(p->ColorPicker1), QRectF(45 + column.width() - 120, 95, 33, 200)),
             qPrintable(Describe(BoundsF(p->ColorPicker1))));
    QCOMPARE(ReceiverAtCentreOf(&w, p->btnClose), p->btnClose);
    QCOMPARE(ReceiverAtCentreOf(&w, p->ColorPicker1), p->ColorPicker1);

    QVERIFY2(SetMaximised(w, false, QSize(1024, 600)), "waited for the restored size");
    QVERIFY(Near(BoundsF(p->btnClose), QRectF(924, 16, 80, 40)));
    QVERIFY(Near(BoundsF(p->Layout1), QRectF(904, 0, 120, 600)));
    QVERIFY(Near(BoundsF(p->ColorPicker1), QRectF(45, 95, 33, 200)));
}

void tst_SetupPanel::trimIsContinuousWithinRange()
{
    TempHome home;
    TfrmMain w;
    TTrackBar* trim = w.FrameSetup->TrackBarSteering;
    QCOMPARE(trim->Min(), -100.0);
    QCOMPARE(trim->Max(), 100.0);
    QCOMPARE(trim->Value(), 0.0);
    trim->SetValue(-37.25);
    QCOMPARE(trim->Value(), -37.25);
    trim->SetValue(250);
    QCOMPARE(trim->Value(), 100.0);
    // A drag by the operator gives values between whole numbers too.
    trim->SetValue(0);
    auto* slider = trim->findChild<QAbstractSlider*>();
    QVERIFY(slider);
    slider->setSliderPosition((slider->maximum() - slider->minimum()) * 3 / 4 + slider->minimum() + 7);
    QVERIFY2(trim->Value() > 50 && trim->Value() < 51 && trim->Value() != 50.0, qPrintable(QString::number(trim->Value())));
}

void tst_SetupPanel::setupShowsWithoutReloading()
{
    Rig r;
    QVERIFY(QTest::qWaitForWindowExposed(&r.W));
    ClickThroughWindow(&r.W, r.W.FrameSetup->btnClose);
    QVERIFY(!r.W.FrameSetup->isVisible());
    QCOMPARE(ReadBytes(r.Home.SettingsPath()), SavedFile(Loopback));

    // Another program changes the file; Setup shows what the fields hold.
    QVERIFY(WriteBytes(r.Home.SettingsPath(), "[setup]\r\nip=::1\r\nreverseV=1\r\n"));
    ClickThroughWindow(&r.W, r.W.btnSetup);
    QVERIFY(r.W.FrameSetup->isVisible());
    QCOMPARE(r.W.FrameSetup->eIP->text(), Loopback);
    QVERIFY(!r.W.FrameSetup->cReverseV->isChecked());
    QCOMPARE(r.Errors.Messages, QStringList());
}

void tst_SetupPanel::connectAnswersAtOnce_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("carListens");
    QTest::addColumn<QString>("error"); // as the box shows it; empty: no box
    QTest::newRow("car listening") << Loopback << true << QString();
    QTest::newRow("car refuses") << Loopback << false
                                 << QStringLiteral("Network socket error: Connection refused (111), on API 'connect'");
    // The address goes to the link as typed: no trimming.
    QTest::newRow("address with blanks") << QStringLiteral(" 127.0.0.1 ") << true << QStringLiteral("No address specified.");
}

void tst_SetupPanel::connectAnswersAtOnce()
{
    QFETCH(QString, address);
    QFETCH(bool, carListens);
    QFETCH(QString, error);
    Rig r;
    QVERIFY(QTest::qWaitForWindowExposed(&r.W));
    const LoopbackPort refusing;
    if (!carListens)
        r.W.LinkSocket->port = refusing.Port();
    const TRCSocket* link = r.W.LinkSocket.get();
    r.W.FrameSetup->eIP->setText(address);
    ClickThroughWindow(&r.W, r.W.FrameSetup->btnConnect);

    // Saved first, as always; then the connection is made, or the panel stays open to correct it.
    QCOMPARE(ReadBytes(r.Home.SettingsPath()), SavedFile(address));
    QTRY_VERIFY2(!r.Errors.Messages.isEmpty() || !r.W.FrameSetup->isVisible(), "Connect answered");
    QCOMPARE(r.W.LinkSocket.get(), link);
    QCOMPARE(link->ip, address);
    QCOMPARE(r.Errors.Messages, error.isEmpty() ? QStringList() : QStringList({error}));
    QCOMPARE(link->Connected, error.isEmpty());
    QCOMPARE(r.W.Outage.Down(), !error.isEmpty());
    QCOMPARE(r.W.FrameSetup->isVisible(), !error.isEmpty());
    if (error.isEmpty())
        QVERIFY2(r.Car.WaitForConnections(1), "Connect alone opened the connection");
    else
        QCOMPARE(r.Car.Connections(), 0);
    QVERIFY2(r.Car.Records().empty(), "Connect sends no record");
}

// A car that answers late: the panel that Connect left open closes when the car takes the
// connection; one that the hand closed meanwhile, or closed and opened again, stays as it was left.
void tst_SetupPanel::panelStaysAsLeftWhileConnectWaits_data()
{
    QTest::addColumn<QStringList>("clicks"); // while the connect waits
    QTest::addColumn<bool>("openWhenConnected");
    QTest::newRow("left open") << QStringList() << false;
    QTest::newRow("closed") << QStringList{"Close"} << false;
    QTest::newRow("closed and opened again") << QStringList{"Close", "Setup"} << true;
    QTest::newRow("closed, opened, closed") << QStringList{"Close", "Setup", "Close"} << false;
}

void tst_SetupPanel::panelStaysAsLeftWhileConnectWaits()
{
    QFETCH(QStringList, clicks);
    QFETCH(bool, openWhenConnected);
    SilentPort late;
    if (!late.Silent())
        QSKIP("this system completes connections beyond a full listen queue: no car here answers late");
    TempHome home;
    ErrorRecorder errors;
    const LoopbackPort noCamera;
    TfrmMain w(WindowPorts{noCamera.Port(), late.Port()});
    w.FrameSetup->eIP->setText(Loopback);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    ClickThroughWindow(&w, w.FrameSetup->btnConnect);
    QVERIFY(w.LinkSocket && w.LinkSocket->Connecting());
    for (const QString& click : clicks) {
        const bool setup = click == QStringLiteral("Setup");
        ClickThroughWindow(&w, setup ? static_cast<QWidget*>(w.btnSetup) : w.FrameSetup->btnClose);
        QCOMPARE(w.FrameSetup->isVisible(), setup);
    }
    QVERIFY(w.LinkSocket->Connecting());
    QVERIFY(late.Answer());
    QTRY_VERIFY2(w.LinkSocket->Connected, "the car answered");
    QCOMPARE(w.FrameSetup->isVisible(), openWhenConnected);
    QCOMPARE(errors.Messages, QStringList());
}

void tst_SetupPanel::closeSavesAddressButKeepsLinkAddress()
{
    Rig r;
    r.W.FrameSetup->btnConnect->click();
    QVERIFY(r.W.LinkSocket);
    r.W.btnSetup->click();
    r.W.FrameSetup->eIP->setText(QStringLiteral("::1"));
    r.W.FrameSetup->btnClose->click();
    QVERIFY(!r.W.FrameSetup->isVisibleTo(&r.W));
    QCOMPARE(r.W.LinkSocket->ip, Loopback);
    QCOMPARE(ReadBytes(r.Home.SettingsPath()), SavedFile(QStringLiteral("::1")));
    QCOMPARE(r.Errors.Messages, QStringList());
}

void tst_SetupPanel::failedSaveEndsTheClick_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<bool>("connect"); // else Close
    QTest::addColumn<QString>("message"); // %1: the settings file's path; as the box shows it
    const QString missing = QStringLiteral("Cannot create file \"%1\". No such file or directory.");
    const QString notDir = QStringLiteral("Cannot create file \"%1\". Not a directory.");
    const QString notUtf8 = QStringLiteral("No mapping for the Unicode character exists in the target multi-byte code page.");
    // Only the documents folder itself is made for a save, never the folders above it.
    QTest::newRow("Close, documents folder's parent missing") << "parentMissing" << false << missing;
    QTest::newRow("Connect, documents folder's parent missing") << "parentMissing" << true << missing;
    QTest::newRow("Close, documents folder is a file") << "file" << false << notDir;
    QTest::newRow("Connect, documents folder is a file") << "file" << true << notDir;
    // The save reads the file first; a file that turned bad since the start stops it there.
    QTest::newRow("Connect, file no longer UTF-8") << "notUtf8" << true << notUtf8;
}

void tst_SetupPanel::failedSaveEndsTheClick()
{
    QFETCH(QString, obstacle);
    QFETCH(bool, connect);
    QFETCH(QString, message);
    Rig r(obstacle == "notUtf8", false);
    QVERIFY(QTest::qWaitForWindowExposed(&r.W));
    const QByteArray bad = QByteArray("[setup]\r\nip=\xFF\r\n");
    QString settingsPath = r.Home.SettingsPath();
    if (obstacle == "parentMissing") {
        // The account's folder list names a documents folder inside a folder that is gone.
        QVERIFY(QDir().mkpath(r.Home.Home() + QStringLiteral("/.config")));
        QVERIFY(WriteBytes(r.Home.Home() + QStringLiteral("/.config/user-dirs.dirs"),
                           "XDG_DOCUMENTS_DIR=\"$HOME/gone/Documents\"\n"));
        settingsPath = r.Home.Home() + QStringLiteral("/gone/Documents/Harvex.ini");
    } else if (obstacle == "file") {
        QVERIFY(WriteBytes(r.Home.Documents(), "a file where the folder should be"));
    } else if (obstacle == "notUtf8") {
        QVERIFY(WriteBytes(r.Home.SettingsPath(), bad));
    }
    ClickThroughWindow(&r.W, connect ? r.W.FrameSetup->btnConnect : r.W.FrameSetup->btnClose);

    QCOMPARE(r.Errors.Messages, QStringList({message.contains("%1") ? message.arg(settingsPath) : message}));
    QVERIFY2(r.W.FrameSetup->isVisible(), "the panel stays open");
    QVERIFY2(!r.W.LinkSocket, "no link is created");
    if (obstacle == "notUtf8")
        QCOMPARE(ReadBytes(r.Home.SettingsPath()), bad);
    else
        QVERIFY(!QFileInfo(settingsPath).exists());
    if (obstacle == "parentMissing")
        QVERIFY2(!QFileInfo::exists(r.Home.Home() + QStringLiteral("/gone")), "no folder was made above the documents folder");
}

void tst_SetupPanel::failedWriteLeavesOldFileWhole()
{
    // The file size limit holds for every file of the process, and Qt's Wayland plugin draws
    // into shared-memory files it grows as it paints: under Wayland the limit ends the test
    // program itself. The save's failure is the same on every platform; X11 and offscreen check it.
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        QSKIP("a file size limit would also bound the Wayland plugin's shared-memory buffers");
    Rig r;
    QVERIFY(QTest::qWaitForWindowExposed(&r.W));
    r.W.FrameSetup->btnConnect->click(); // a link with the first address, and a file
    const TRCSocket* link = r.W.LinkSocket.get();
    QVERIFY(link);
    QTRY_VERIFY2(!r.W.FrameSetup->isVisible(), "the link connected");
    const QByteArray old = ReadBytes(r.Home.SettingsPath());
    QCOMPARE(old, SavedFile(Loopback));

    r.W.btnSetup->click();
    r.W.FrameSetup->eIP->setText(QStringLiteral("::1"));
    {
        // The new file cannot grow past a few bytes: the write fails part-way.
        FileSizeLimit limit(16);
        ClickThroughWindow(&r.W, r.W.FrameSetup->btnConnect);
    }
    QCOMPARE(r.Errors.Messages,
             QStringList({QStringLiteral("Cannot create file \"%1\". File too large.").arg(r.Home.SettingsPath())}));
    QCOMPARE(ReadBytes(r.Home.SettingsPath()), old);
    QCOMPARE(QDir(r.Home.Documents()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"Harvex.ini"}));
    QVERIFY(r.W.FrameSetup->isVisible());
    QCOMPARE(r.W.LinkSocket.get(), link);
    QCOMPARE(link->ip, Loopback);
}

void tst_SetupPanel::freshAccountGetsItsDocumentsFolder_data()
{
    QTest::addColumn<bool>("connect"); // else Close
    QTest::newRow("Close") << false;
    QTest::newRow("Connect") << true;
}

void tst_SetupPanel::freshAccountGetsItsDocumentsFolder()
{
    QFETCH(bool, connect);
    Rig r(false);
    QVERIFY(QTest::qWaitForWindowExposed(&r.W));
    QVERIFY(!QFileInfo::exists(r.Home.Documents()));
    ClickThroughWindow(&r.W, connect ? r.W.FrameSetup->btnConnect : r.W.FrameSetup->btnClose);
    QCOMPARE(r.Errors.Messages, QStringList());
    QCOMPARE(ReadBytes(r.Home.SettingsPath()), SavedFile(Loopback));
    QVERIFY(!r.W.FrameSetup->isVisible());
    QCOMPARE(r.W.LinkSocket->Connected, connect);
    // Made as any new folder of the user's: with the permissions that the user's mask leaves.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat folder {};
    QCOMPARE(::stat(QFile::encodeName(r.Home.Documents()).constData(), &folder), 0);
    QCOMPARE(folder.st_mode & 0777, 0777 & ~mask);
}

void tst_SetupPanel::connectWithAnotherAddressMovesTheLink()
{
    Rig r;
    QVERIFY(QTest::qWaitForWindowExposed(&r.W));
    ClickThroughWindow(&r.W, r.W.FrameSetup->btnConnect);
    TRCSocket* link = r.W.LinkSocket.get();
    QVERIFY(link->Connected);
    const auto send = [&](int x) {
        PackRec rec;
        rec.mode = ModeMove;
        rec.X = x;
        r.W.Send(rec, int(PackRecSize));
    };
    send(1);
    QVERIFY2(r.Car.WaitForRecords(1), "the first record arrived");

    // The same address again keeps the connection.
    r.W.btnSetup->click();
    ClickThroughWindow(&r.W, r.W.FrameSetup->btnConnect);
    QVERIFY(link->Connected);
    send(2);
    QVERIFY2(r.Car.WaitForRecords(2), "the second record arrived");
    QCOMPARE(r.Car.Connections(), 1);
    QCOMPARE(r.Errors.Messages, QStringList());

    // Another address (one the link cannot use) closes the connection and fails at once.
    r.W.btnSetup->click();
    r.W.FrameSetup->eIP->setText(QStringLiteral(" 127.0.0.1"));
    ClickThroughWindow(&r.W, r.W.FrameSetup->btnConnect);
    QVERIFY(!link->Connected);
    QCOMPARE(r.Errors.Messages, QStringList({"No address specified."}));
    QVERIFY(r.W.FrameSetup->isVisible());

    // Corrected in the open panel, Connect connects anew; the next record takes the new connection.
    r.W.FrameSetup->eIP->setText(Loopback);
    ClickThroughWindow(&r.W, r.W.FrameSetup->btnConnect);
    QVERIFY(!r.W.FrameSetup->isVisible());
    QVERIFY2(r.Car.WaitForConnections(2), "the link connected anew");
    send(4);
    QVERIFY2(r.Car.WaitForRecords(3), "the record after the move arrived");
    const std::vector<PackRec> records = r.Car.Records();
    QCOMPARE(records.size(), std::size_t(3));
    QCOMPARE(records.back().X, 4);
    QCOMPARE(r.Errors.Messages.size(), 1);
}

void tst_SetupPanel::keyboardStaysOffWhatThePanelCovers()
{
    Rig r;
    QVERIFY(QTest::qWaitForWindowExposed(&r.W));
    QApplication::setActiveWindow(&r.W);
    // Not qWaitForWindowActive: Qt's Wayland plugin does not support it.
    QTRY_VERIFY(r.W.isActiveWindow());
    TfrmMain& w = r.W;
    // The camera switch had the focus when the panel opened: Space must not reach it.
    w.FrameSetup->setVisible(false);
    w.chkCamera->setFocus();
    QCOMPARE(w.focusWidget(), w.chkCamera);
    w.btnSetup->click();
    QVERIFY(w.FrameSetup->isVisible());
    QTest::keyClick(w.windowHandle(), Qt::Key_Space);
    QVERIFY2(!w.chkCamera->isChecked(), "Space switched the camera beneath the panel");

    // Tab goes round the panel's controls only, more than once.
    QSet<QWidget*> reached;
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(w.windowHandle(), Qt::Key_Tab);
        QWidget* focus = w.focusWidget();
        QVERIFY2(focus && w.FrameSetup->isAncestorOf(focus),
                 qPrintable(QStringLiteral("Tab reached %1").arg(focus ? focus->objectName() + " " + focus->metaObject()->className() : "nothing")));
        reached.insert(focus);
    }
    QVERIFY(reached.contains(w.FrameSetup->eIP));

    // With the panel closed the window's controls take the focus again.
    w.FrameSetup->btnClose->click();
    QVERIFY(!w.FrameSetup->isVisible());
    QSet<QWidget*> after;
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(w.windowHandle(), Qt::Key_Tab);
        after.insert(w.focusWidget());
    }
    QVERIFY(after.contains(w.btnA) && after.contains(w.chkCamera) && after.contains(w.btnSetup));
    QCOMPARE(r.Errors.Messages, QStringList());
}

QTEST_MAIN(tst_SetupPanel)
#include "tst_setuppanel.moc"
