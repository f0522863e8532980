// The error box as the operator meets it when the car is switched off: the real modal box,
// dismissed with the mouse. Connect tells it at once; after OK, the pointer crossing the window
// tells nothing more; a press on a stick tries again and tells it once; one box at a time, none
// opened inside another's opening; and when the car answers, the next drag reaches it.
#include "link/TRCSocket.h"
#include "platform/core/ErrorReport.h"
#include "platform/core/Exception.h"
#include "platform/core/Timer.h"
#include "platform/widgets/ErrorBox.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"
#include "tests/shell/WindowClick.h"
#include "tests/shared/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Watches, from whatever event loop runs (each box's own too), for error boxes. On a new box it
// lets the window fail again while the box is open (a paced record is due), and presses OK once
// that has happened.
class BoxWatcher : public QObject {
public:
    explicit BoxWatcher(TfrmMain& window) : FWindow(window) { startTimer(5); }

    QStringList Texts;         // each box's text, in order
    QStringList SteeringShown; // lHorizontal when each box was dismissed
    int MostAtOnce = 0;

protected:
    void timerEvent(QTimerEvent*) override
    {
        QList<QMessageBox*> boxes;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w))
                boxes.append(box);
        MostAtOnce = std::max(MostAtOnce, int(boxes.size()));
        QMessageBox* box = boxes.isEmpty() ? nullptr : boxes.last();
        if (!box || !box->isVisible())
            return;
        if (box != FCurrent) {
            FCurrent = box;
            Texts.append(box->text());
            FWindow.TimerMove->SetEnabled(true);
            return;
        }
        if (FWindow.TimerMove->Enabled())
            return; // the paced send has not run yet
        SteeringShown.append(FWindow.lHorizontal->text());
        FCurrent = nullptr;
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }

private:
    TfrmMain& FWindow;
    QMessageBox* FCurrent = nullptr;
};

} // namespace

class tst_ErrorBox : public QObject {
    Q_OBJECT
private slots:
    void carSwitchedOffOneBoxAtATimeThenTheCarAnswers();
    void boxBelongsToTheMainWindow();
};

void tst_ErrorBox::carSwitchedOffOneBoxAtATimeThenTheCarAnswers()
{
    std::uint16_t port = 0;
    {
        const RecordReceiver off; // the car's port, with nothing listening behind it yet
        port = off.Port();
    }
    TempHome home;
    InstallErrorBox(QStringLiteral("Drovik"));
    TfrmMain w;
    w.LinkSocket = std::make_unique<TRCSocket>();
    w.LinkSocket->port = port;
    w.LinkPort = port; // for a link that Connect creates
    w.FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    BoxWatcher watcher(w);
    // Ends in a quote, which sorts below ".": no period is added.
    const QString refused = QStringLiteral("Network socket error: Connection refused (111), on API 'connect'");

    // Connect answers at once, and the panel stays open to correct the address.
    ClickThroughWindow(&w, w.FrameSetup->btnConnect);
    QTRY_COMPARE(watcher.SteeringShown.size(), 1);
    QCOMPARE(watcher.Texts, QStringList({refused}));
    QVERIFY(w.FrameSetup->isVisible());

    // Closed, the panel leaves the window to the pointer: over the backdrop, the camera view and
    // a label the sticks let go, and nothing tells the outage again.
    ClickThroughWindow(&w, w.FrameSetup->btnClose);
    QVERIFY(!w.FrameSetup->isVisible());
    for (const QPoint at : {QPoint(600, 200), QPoint(340, 20), QPoint(700, 150), QPoint(250, 528), QPoint(340, 20)})
        QTest::mouseMove(w.windowHandle(), at);
    ClickThroughWindow(&w, w.btnSetup);
    QVERIFY(w.FrameSetup->isVisible());
    ClickThroughWindow(&w, w.FrameSetup->btnClose);
    QCOMPARE(watcher.Texts.size(), 1);

    // A press on the steering stick tries again: the paced move fails while the stick is held,
    // and its box takes the pointer, so the stick lets go (held, it would show "H: 35" and give
    // that to a car that comes back while the box is open). The pointer then crosses the
    // backdrop, which tells nothing.
    QTest::mousePress(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(352 + 400, 304 + 100));
    QTRY_COMPARE(watcher.SteeringShown.size(), 2);
    QCOMPARE(watcher.SteeringShown.last(), QStringLiteral("H:  0"));
    QTest::mouseMove(w.windowHandle(), QPoint(340, 20));
    QTest::mouseMove(w.windowHandle(), QPoint(600, 200));
    QCOMPARE(watcher.Texts, QStringList({refused, refused}));
    QCOMPARE(watcher.MostAtOnce, 1);

    // The car answers now: the next press reaches it and ends the outage, and the rest of the
    // drag follows, with no box.
    RecordReceiver car(port);
    const QPoint throttle(164, 48 + 100);
    QTest::mousePress(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, throttle);
    QVERIFY2(car.WaitForRecords(1), "the press's record reached the car");
    QTest::mouseMove(w.windowHandle(), throttle + QPoint(0, 20));
    QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, throttle + QPoint(0, 20));
    QVERIFY2(car.WaitForRecords(2), "the release reached the car");
    const std::vector<PackRec> records = car.Records();
    QCOMPARE(records.back().Y, 0); // the release
    QCOMPARE(watcher.Texts.size(), 2);
    SetErrorReporter({});
}

// The box is the main window's child even while another window is the active one: on Wayland
// the parent is all the compositor goes by, and the active window may be any, or none.
void tst_ErrorBox::boxBelongsToTheMainWindow()
{
    TempHome home;
    InstallErrorBox(QStringLiteral("Drovik"));
    TfrmMain w;
    SetErrorBoxOwner(&w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());

    QPointer<QWidget> parent;
    bool seen = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen = true;
        parent = box->parentWidget();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(5);
    RunGuarded([] { throw Exception(QStringLiteral("the car is away")); });
    poll.stop();
    QVERIFY2(seen, "no box opened");
    QCOMPARE(parent.data(), static_cast<QWidget*>(&w));
    SetErrorBoxOwner(nullptr);
    SetErrorReporter({});
}

QTEST_MAIN(tst_ErrorBox)
#include "tst_errorbox.moc"
