// Pointer routing without capture: the hit test, moves that go to what is under the pointer,
// leaving the window, and touch with its first-finger emulation.
#include "platform/widgets/Control.h"
#include "platform/widgets/PointerRouter.h"
#include "platform/widgets/Shapes.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

struct Call {
    QString What; // "A.down", "B.move", "form.move", ...
    QPointF At;
    bool operator==(const Call&) const = default;
};

// A 400 x 300 window: routed area A on the left, routed area B top right, a Qt button below B,
// a transparent label over A, and background elsewhere.
class RoutedWindow : public QWidget {
public:
    RoutedWindow()
    {
        resize(400, 300);
        A = new TLayout(this);
        SetBoundsF(A, QRectF(0, 0, 200, 300));
        B = new TLayout(this);
        SetBoundsF(B, QRectF(200, 0, 150, 150));
        Button = new QPushButton(QStringLiteral("Button"), this);
        SetBoundsF(Button, QRectF(200, 160, 100, 40));
        Label = new TLayout(this); // draws over A, takes no pointer input
        SetBoundsF(Label, QRectF(10, 10, 50, 20));
        Router = new PointerRouter(this);
        Router->Route(A, HandlersFor(QStringLiteral("A")));
        Router->Route(B, HandlersFor(QStringLiteral("B")));
        Router->OnFormMouseMove = [this](TShiftState, float x, float y) { Calls.append({"form.move", {x, y}}); };
        Router->OnTouch = [this](const TTouches& touches, TTouchAction) { Touches.append(touches); };
    }

    PointerHandlers HandlersFor(const QString& name)
    {
        return {
            [this, name](TMouseButton, TShiftState, float x, float y) { Calls.append({name + ".down", {x, y}}); },
            [this, name](TShiftState, float x, float y) { Calls.append({name + ".move", {x, y}}); },
            [this, name](TMouseButton, TShiftState, float x, float y) { Calls.append({name + ".up", {x, y}}); },
        };
    }

    QStringList Names() const
    {
        QStringList names;
        for (const Call& c : Calls)
            names.append(c.What);
        return names;
    }

    TLayout* A;
    TLayout* B;
    QPushButton* Button;
    TLayout* Label;
    PointerRouter* Router;
    QList<Call> Calls;
    QList<TTouches> Touches;
};

// Qt never frees a test touch device: make one for the whole program, reachable to the end.
QPointingDevice* TouchDevice()
{
    static QPointingDevice* const device = QTest::createTouchDevice();
    return device;
}

} // namespace

class tst_PointerRouter : public QObject {
    Q_OBJECT
private slots:
    void hitTest_data();
    void hitTest();
    void moveAfterPressGoesToWhatIsUnderThePointer();
    void leavingTheWindowFiresFormMoveOnce();
    void modalWindowOpeningIsNoLeave();
    void touchFirstFingerArrivesOnceAsPress();
    void touchOnButtonClicksIt();
};

void tst_PointerRouter::hitTest_data()
{
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<QString>("found");
    QTest::newRow("area A") << QPointF(100, 100) << "A";
    QTest::newRow("label over A takes none") << QPointF(20, 15) << "A";
    QTest::newRow("area B") << QPointF(250, 50) << "B";
    QTest::newRow("right edge of A belongs to B") << QPointF(200, 50) << "B";
    QTest::newRow("just left of the edge") << QPointF(199.99, 50) << "A";
    QTest::newRow("bottom edge of B is background") << QPointF(250, 150) << "";
    QTest::newRow("button") << QPointF(250, 180) << "Button";
    QTest::newRow("background") << QPointF(380, 280) << "";
}

void tst_PointerRouter::hitTest()
{
    QFETCH(QPointF, at);
    QFETCH(QString, found);
    RoutedWindow w;
    w.A->setObjectName("A");
    w.B->setObjectName("B");
    w.Button->setObjectName("Button");
    QWidget* hit = w.Router->ObjectAtPoint(at);
    QCOMPARE(hit ? hit->objectName() : QString(), found);
    w.B->hide();
    QVERIFY(w.Router->ObjectAtPoint(QPointF(250, 50)) == nullptr); // hidden controls are never found
}

void tst_PointerRouter::moveAfterPressGoesToWhatIsUnderThePointer()
{
    RoutedWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(50, 60));
    QTest::mouseMove(&w, QPoint(60, 70));
    QTest::mouseMove(&w, QPoint(260, 40));  // over B: no capture by A
    QTest::mouseMove(&w, QPoint(250, 180)); // over the button: nobody
    QTest::mouseMove(&w, QPoint(380, 280)); // background: the window's own move
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(260, 40));
    QCOMPARE(w.Names(), QStringList({"A.down", "A.move", "B.move", "form.move", "B.up"}));
    QCOMPARE(w.Calls[0].At, QPointF(50, 60));
    QCOMPARE(w.Calls[2].At, QPointF(60, 40)); // in B's own coordinates
    QCOMPARE(w.Calls[3].At, QPointF(380, 280));
}

void tst_PointerRouter::leavingTheWindowFiresFormMoveOnce()
{
    RoutedWindow w;
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&w, &leave);
    QCOMPARE(w.Names(), QStringList({"form.move"}));
}

void tst_PointerRouter::modalWindowOpeningIsNoLeave()
{
    RoutedWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The pointer is over the window when a modal box opens above it.
    QTest::mouseMove(w.windowHandle(), QPoint(380, 280));
    w.Calls.clear();
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Drovik"), QStringLiteral("Failed."), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.show(); // Qt sends the window a Leave from inside the box's opening
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(w.Names(), QStringList());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&w, &leave);
    QCOMPARE(w.Names(), QStringList());

    box.hide();
    QApplication::sendEvent(&w, &leave);
    QCOMPARE(w.Names(), QStringList({"form.move"}));
}

void tst_PointerRouter::touchFirstFingerArrivesOnceAsPress()
{
    RoutedWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QPointingDevice* device = TouchDevice();
    QTest::touchEvent(&w, device).press(1, QPoint(50, 60));
    QTest::touchEvent(&w, device).move(1, QPoint(70, 80)).press(2, QPoint(260, 40));
    QTest::touchEvent(&w, device).move(1, QPoint(70, 80)).move(2, QPoint(270, 50));
    QTest::touchEvent(&w, device).release(1, QPoint(70, 80)).move(2, QPoint(270, 50));
    QTest::touchEvent(&w, device).release(2, QPoint(270, 50));
    QApplication::processEvents();
    // The second finger reaches only the touch handler; the first arrives once as a left press.
    QCOMPARE(w.Names(), QStringList({"A.down", "A.move", "A.move", "A.up"}));
    QCOMPARE(w.Touches.size(), 5);
    QCOMPARE(w.Touches[1].size(), 2);
    QCOMPARE(w.Touches[1][1].Location, QPointF(260, 40));
    QCOMPARE(w.Touches[3][0].Action, TTouchAction::Up); // the lifted finger is still listed
}

void tst_PointerRouter::touchOnButtonClicksIt()
{
    RoutedWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSignalSpy clicked(w.Button, &QPushButton::clicked);
    QPointingDevice* device = TouchDevice();
    QTest::touchEvent(&w, device).press(1, QPoint(240, 175));
    QTest::touchEvent(&w, device).release(1, QPoint(240, 175));
    QCOMPARE(clicked.size(), 1);
    QVERIFY(w.Calls.isEmpty());
}

QTEST_MAIN(tst_PointerRouter)
#include "tst_pointerrouter.moc"
