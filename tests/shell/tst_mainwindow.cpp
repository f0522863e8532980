// The main window as the operator first sees it: caption, size, border, its controls with
// their places, visibility and pointer input, scaling on maximise, and the hit test.
#include "platform/widgets/Control.h"
#include "platform/widgets/PointerRouter.h"
#include "platform/widgets/Shapes.h"
#include "shell/MainWindow.h"
#include "shell/SetupPanel.h"
#include "tests/shared/Maximise.h"
#include "tests/shared/TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

namespace {

// Checks a freshly built main window against fixed numbers, first in its 1024 x 600 layout, then
// maximised, restored and at its smallest size. Every test makes its own temporary home and
// window, so no state passes from one test or table row to the next. The table-driven tests look a
// control up by name and compare one property, while the pointer tests send a click, ask the
// router what lies at a point, or call a mouse-down handler directly. The setup panel is open at
// start and covers the other controls, so tests that aim at what lies beneath hide it first.
QWidget* Control(TfrmMain& w, const QString& name)
{
    // These three belong to the setup panel and are taken from its members, so the lookup does not
    // depend on their object names.
    if (name == QLatin1String("lRGB"))
        return w.FrameSetup->lRGB;
    if (name == QLatin1String("cReverseV"))
        return w.FrameSetup->cReverseV;
    if (name == QLatin1String("cReverseH"))
        return w.FrameSetup->cReverseH;
    // The search goes through all descendants and gives null for an unknown name, so callers
    // verify the result before using it.
    return w.findChild<QWidget*>(name);
}

// Pixels of the check box's mark square that are clearly darker than the white box.
int DarkPixelsInMark(QCheckBox* box)
{
    QStyleOptionButton option;
    // Gives the option the box's own rectangle, state and font; without it the style would have an
    // empty rectangle to place the mark in.
    option.initFrom(box);
    const QRect mark = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    const QImage image = box->grab().toImage();
    int dark = 0;
    // The mark's rectangle is in logical pixels, but the grabbed image may be larger on a scaled
    // screen. Multiplying before dividing maps one to the other: with a box 138 wide and an image
    // 276 wide, x = 5 reads image column 10. One sample is taken per logical pixel, so the count
    // does not grow with the screen's scale.
    for (int y = mark.top(); y <= mark.bottom(); ++y)
        for (int x = mark.left(); x <= mark.right(); ++x)
            if (qGray(image.pixel(x * image.width() / box->width(), y * image.height() / box->height())) < 96)
                ++dark;
    return dark;
}

} // namespace

// Qt Test runs a slot once for each row that its _data partner adds, and once only where there is
// no partner. The partner must carry the slot's exact name plus _data, or QFETCH finds no table.
class tst_MainWindow : public QObject {
    Q_OBJECT
private slots:
    void opensWithCaptionSizeAndSetupPanel();
    void controls_data();
    void controls();
    void creationOrderIsDrawingOrder();
    void maximiseAndRestoreScaleControls();
    void smallestSizeKeepsControlsWhole();
    void hitTest_data();
    void hitTest();
    void smallFontsAreTenPixels_data();
    void smallFontsAreTenPixels();
    void checkMarksKeepThePlatformLook_data();
    void checkMarksKeepThePlatformLook();
    void clickAnywhereInACheckBoxToggles_data();
    void clickAnywhereInACheckBoxToggles();
    void knobDiscShowsWholeAtTheAreaEdge_data();
    void knobDiscShowsWholeAtTheAreaEdge();
};

void tst_MainWindow::opensWithCaptionSizeAndSetupPanel()
{
    // Declared before the window because locals are destroyed in reverse order: the window reads
    // its settings while it is created, and the temporary home must exist before it and outlive
    // it.
    TempHome home;
    TfrmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.windowTitle(), QStringLiteral("Drovik - Remote Controller v1.0"));
    QCOMPARE(w.size(), QSize(1024, 600));
    QVERIFY(w.FrameSetup->isVisible());
    QCOMPARE(BoundsF(w.FrameSetup), QRectF(0, 0, 1024, 600));
    QCOMPARE(w.lVertical->text(), QStringLiteral("V:  0"));
    QCOMPARE(w.lHorizontal->text(), QStringLiteral("H:  0"));
    QCOMPARE(w.btnMode->text(), QStringLiteral("Two Finger"));
}

void tst_MainWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRectF>("bounds");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("takesPointer");
    // The control's name serves twice, as the row's label in the test output and as the value to
    // look up.
    auto row = [](const char* name, const char* parent, QRectF b, bool visible, bool pointer) {
        QTest::newRow(name) << name << parent << b << visible << pointer;
    };
    row("ImageBackground1", "", {0, 0, 1024, 600}, true, false);
    row("ImageBackground2", "", {0, 0, 1024, 600}, false, false);
    row("btnSetup", "", {920, 10, 73, 33}, true, true);
    row("chkCamera", "", {616, 14, 138, 28}, true, true);
    row("LayoutCam", "", {352, 80, 489, 233}, true, false);
    row("ImageCam", "LayoutCam", {0, 0, 489, 233}, true, false);
    row("LayoutV", "", {0, 48, 329, 497}, true, true);
    // Bounds are relative to the parent, so the negative numbers place the disc around a point of
    // lPos2: its centre is at -25 + 50 = 25 across and -50 + 50 = 0 down. Line3, at x = 25 and
    // from y = -25 to 25, runs through that centre. Circle1 and Line2 repeat the arrangement in
    // lPos.
    row("Circle2", "lPos2", {-25, -50, 100, 100}, true, false);
    row("Line3", "lPos2", {25, -25, 1, 50}, true, false);
    row("LayoutH", "", {352, 304, 641, 233}, true, true);
    row("Circle1", "lPos", {-25, -50, 100, 100}, true, false);
    row("Line2", "lPos", {25, -25, 1, 50}, true, false);
    row("btnA", "", {856, 90, 137, 47}, true, true);
    row("btnB", "", {856, 170, 137, 47}, true, true);
    row("btnC", "", {856, 250, 137, 47}, true, true);
    row("lVertical", "", {216, 520, 105, 17}, true, false);
    row("lHorizontal", "", {880, 512, 106, 17}, true, false);
    row("btnMode", "", {792, 10, 97, 33}, true, true);
}

void tst_MainWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRectF, bounds);
    QFETCH(bool, visible);
    QFETCH(bool, takesPointer);
    TempHome home;
    TfrmMain w;
    auto* control = w.findChild<QWidget*>(name);
    QVERIFY2(control, qPrintable(name));
    // An empty parent in the table means the window itself, which has no object name. Another
    // unnamed widget would pass this comparison too, so the pointer is compared next.
    QCOMPARE(control->parentWidget()->objectName(), parent.isEmpty() ? QString() : parent);
    if (parent.isEmpty())
        QCOMPARE(control->parentWidget(), &w);
    QCOMPARE(BoundsF(control), bounds);
    // The window is not shown here, so isVisible() would be false for every control. isHidden()
    // tells only whether the control itself was hidden.
    QCOMPARE(!control->isHidden(), visible);
    QCOMPARE(TakesPointer(control), takesPointer);
}

void tst_MainWindow::creationOrderIsDrawingOrder()
{
    TempHome home;
    TfrmMain w;
    QStringList order;
    // Qt draws sibling widgets in the order of this list, later ones on top, so a control created
    // earlier or later changes what covers what. The list also holds objects that are not widgets,
    // such as TimerMove; unnamed children are left out.
    for (QObject* child : w.children())
        if (!child->objectName().isEmpty())
            order.append(child->objectName());
    QCOMPARE(order, QStringList({"ImageBackground1", "ImageBackground2", "TimerMove", "btnSetup", "StyleBook1",
                                 "chkCamera", "LayoutCam", "LayoutV", "LayoutH", "btnA", "btnB", "btnC", "lVertical",
                                 "lHorizontal", "btnMode", "FrameSetup"}));
    QCOMPARE(Tag(w.btnA), 1);
    QCOMPARE(Tag(w.btnB), 2);
    QCOMPARE(Tag(w.btnC), 3);
    QCOMPARE(Tag(w.btnMode), 0);
}

void tst_MainWindow::maximiseAndRestoreScaleControls()
{
    TempHome home;
    TfrmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY2(SetMaximised(w, true, QSize(1024, 600)), "waited for the maximised size");
    // The factors come from the size actually reached, since the screen decides it, and each axis
    // has its own. At a width of 1920, sx is 1.875, and LayoutH belongs at x = 660 with a width of
    // 1201.875. The tolerance of 0.01 therefore demands bounds that are not rounded to whole
    // pixels.
    const double sx = w.width() / 1024.0;
    const double sy = w.height() / 600.0;
    const QRectF h = BoundsF(w.LayoutH);
    QVERIFY(qAbs(h.x() - 352 * sx) < 0.01 && qAbs(h.width() - 641 * sx) < 0.01);
    QVERIFY(qAbs(h.y() - 304 * sy) < 0.01 && qAbs(h.height() - 233 * sy) < 0.01);
    QCOMPARE(BoundsF(w.FrameSetup).size(), QSizeF(w.size()));

    QVERIFY2(SetMaximised(w, false, QSize(1024, 600)), "waited for the restored size");
    // The starting numbers must come back, so rounding may not build up from one resize to the
    // next.
    const QRectF back = BoundsF(w.LayoutH);
    QVERIFY2(qAbs(back.x() - 352) < 0.01 && qAbs(back.width() - 641) < 0.01 && qAbs(back.height() - 233) < 0.01,
             qPrintable(QStringLiteral("LayoutH after restore: %1 %2 %3 %4")
                            .arg(back.x()).arg(back.y()).arg(back.width()).arg(back.height())));
}

// The window's edges drag down to a minimum, not to nothing, and no maximum is set: a minimum
// equal to the maximum would take maximise away. At the minimum every text fits its control and
// each knob's disc fits its area.
void tst_MainWindow::smallestSizeKeepsControlsWhole()
{
    // Room a button's bevel and its text need beside the text, each side.
    constexpr int TextMargin = 3;
    TempHome home;
    TfrmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.minimumSize(), TfrmMain::MinimumClientSize);
    QCOMPARE(w.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // Asks for less than the minimum in both directions. The window has to stop at the minimum,
    // and the wait allows for a window system that applies sizes later.
    w.resize(320, 200);
    QVERIFY2(WaitUntil([&] { return w.size() == TfrmMain::MinimumClientSize; }), "waited for the smallest size");

    // A text 50 pixels wide in a font 12 high needs 56 x 18 with the margin on both sides. A
    // failed QVERIFY2 returns from the lambda only, so the remaining buttons are still measured.
    const auto fits = [&](QPushButton* button, const QString& text) {
        const int needed = button->fontMetrics().horizontalAdvance(text) + 2 * TextMargin;
        const int high = button->fontMetrics().height() + 2 * TextMargin;
        QVERIFY2(needed <= button->width() && high <= button->height(),
                 qPrintable(QStringLiteral("'%1' needs %2 x %3, has %4 x %5")
                                .arg(text).arg(needed).arg(high).arg(button->width()).arg(button->height())));
    };
    for (QPushButton* button : {w.btnSetup, w.btnA, w.btnB, w.btnC, w.btnMode})
        fits(button, button->text());
    // The button opens with "Two Finger"; this text is not on display now but has to fit as well.
    fits(w.btnMode, QStringLiteral("One Finger"));
    QVERIFY2(w.chkCamera->sizeHint().width() <= w.chkCamera->width(), "CAMERA is cut");
    // The first pair names its type so that the bare braces of the second can convert to it.
    for (const auto& [disc, area] : {std::pair<QWidget*, QWidget*>{w.Circle1, w.LayoutH}, {w.Circle2, w.LayoutV}})
        QVERIFY2(disc->width() <= area->width() && disc->height() <= area->height(), qPrintable(disc->objectName()));
    // The setup panel's left column and its right-hand strip do not meet.
    QVERIFY(w.FrameSetup->btnConnect->geometry().right() < w.FrameSetup->Layout1->geometry().left());
}

void tst_MainWindow::hitTest_data()
{
    QTest::addColumn<bool>("panel");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<QString>("found");
    QTest::newRow("steering area") << false << QPointF(600, 400) << "LayoutH";
    // The camera area spans y = 80 to 313 and the steering area starts at 304, so y = 308 lies in
    // both.
    QTest::newRow("steering above camera where they overlap") << false << QPointF(400, 308) << "LayoutH";
    QTest::newRow("camera area takes none") << false << QPointF(400, 200) << "";
    // The label covers this point but takes no pointer input, so the search has to go on to the
    // area beneath it.
    QTest::newRow("label over throttle area") << false << QPointF(250, 528) << "LayoutV";
    QTest::newRow("backdrop") << false << QPointF(340, 20) << "";
    QTest::newRow("setup button") << false << QPointF(950, 20) << "btnSetup";
    QTest::newRow("panel covers the steering area") << true << QPointF(600, 400) << "Rectangle1";
}

void tst_MainWindow::hitTest()
{
    QFETCH(bool, panel);
    QFETCH(QPointF, at);
    QFETCH(QString, found);
    TempHome home;
    TfrmMain w;
    // The panel is set for both kinds of row, because it is open at start and would otherwise
    // answer for every point.
    w.FrameSetup->setVisible(panel);
    // The result is compared by object name, so the backdrop is given one here.
    w.FrameSetup->Rectangle1->setObjectName("Rectangle1");
    QWidget* hit = w.Router()->ObjectAtPoint(at);
    // A null hit becomes an empty string, which equals the "" of the rows where nothing takes the
    // pointer.
    QCOMPARE(hit ? hit->objectName() : QString(), found);
}

void tst_MainWindow::smallFontsAreTenPixels_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"btnSetup", "chkCamera", "btnMode", "lVertical", "lHorizontal", "lRGB"})
        QTest::newRow(name) << name;
}

void tst_MainWindow::smallFontsAreTenPixels()
{
    QFETCH(QString, name);
    TempHome home;
    TfrmMain w;
    QWidget* control = Control(w, name);
    QVERIFY(control);
    // Logical pixels, as every size of the window: not 10 points (about 13 pixels).
    QCOMPARE(QFontInfo(control->font()).pixelSize(), 10);
}

void tst_MainWindow::checkMarksKeepThePlatformLook_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"chkCamera", "cReverseV", "cReverseH"})
        QTest::newRow(name) << name;
}

void tst_MainWindow::checkMarksKeepThePlatformLook()
{
    QFETCH(QString, name);
    TempHome home;
    TfrmMain w;
    // The cast gives null both for a name not found and for a widget of another type, so one check
    // covers the two.
    auto* box = qobject_cast<QCheckBox*>(Control(w, name));
    QVERIFY(box);
    QCOMPARE(box->palette().color(QPalette::WindowText), QColor(Qt::white));
    // Blocked signals do not stop the box from redrawing, so the two counts still show the two
    // states.
    const QSignalBlocker quiet(box); // the mark only: the camera stays off
    // The box's frame may hold dark pixels of its own, so the empty box is the baseline: with 20
    // here, the checked box needs at least 25.
    const int unchecked = DarkPixelsInMark(box);
    box->setChecked(true);
    const int checked = DarkPixelsInMark(box);
    // A white mark on the white box would add nothing dark.
    QVERIFY2(checked > unchecked + 4, qPrintable(QStringLiteral("dark pixels: %1 unchecked, %2 checked")
                                                     .arg(unchecked).arg(checked)));
}

void tst_MainWindow::clickAnywhereInACheckBoxToggles_data()
{
    QTest::addColumn<QString>("name");
    // The panel covers chkCamera but carries the other two boxes, so it must be closed for the
    // first row and open for the rest.
    QTest::addColumn<bool>("panel");
    QTest::newRow("chkCamera, right end") << "chkCamera" << false;
    QTest::newRow("cReverseV, right end") << "cReverseV" << true;
    QTest::newRow("cReverseH, right end") << "cReverseH" << true;
}

void tst_MainWindow::clickAnywhereInACheckBoxToggles()
{
    QFETCH(QString, name);
    QFETCH(bool, panel);
    TempHome home;
    ErrorRecorder errors;
    // The camera switched on by the click looks for its stream on the loopback address only, on
    // a port that refuses.
    const LoopbackPort noCamera;
    TfrmMain w(WindowPorts{noCamera.Port()});
    w.FrameSetup->eIP->setText(QStringLiteral("127.0.0.1"));
    w.FrameSetup->setVisible(panel);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* box = qobject_cast<QCheckBox*>(Control(w, name));
    QVERIFY(box);
    // Two pixels in from the right end and in the middle of the box's height: past its text.
    const QPoint at = box->mapTo(&w, QPoint(box->width() - 2, box->height() / 2));
    // Sent to the native window rather than to the box, so Qt itself picks the receiver and a
    // widget lying over the box would take the click. For chkCamera the point is 616 + 136 = 752
    // across and 14 + 14 = 28 down.
    QTest::mouseClick(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QVERIFY(box->isChecked());
    QTest::mouseClick(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QVERIFY(!box->isChecked());
    QCOMPARE(errors.Messages, QStringList());
}

void tst_MainWindow::knobDiscShowsWholeAtTheAreaEdge_data()
{
    QTest::addColumn<bool>("steering");
    QTest::addColumn<QPointF>("at"); // in the area's coordinates
    // LayoutV starts at y = 48, so this point is at 52 in the window and a disc of radius 50
    // reaches up to 2. At y = 0 in the area it would reach -2 and lose two rows.
    QTest::newRow("throttle, near the top edge") << false << QPointF(164, 4); // the window cuts above it
    QTest::newRow("throttle, right edge") << false << QPointF(328, 300);
    QTest::newRow("steering, bottom edge") << true << QPointF(320, 232);
    // The disc reaches from 352 - 50 = 302, well outside the steering area, so clipping to the
    // area would show up here.
    QTest::newRow("steering, left edge") << true << QPointF(0, 100);
}

void tst_MainWindow::knobDiscShowsWholeAtTheAreaEdge()
{
    QFETCH(bool, steering);
    QFETCH(QPointF, at);
    TempHome home;
    TfrmMain w;
    w.FrameSetup->setVisible(false);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The handler takes coordinates within the area, and calling it directly leaves the pointer
    // routing out of this test.
    if (steering)
        w.LayoutHMouseDown(w.LayoutH, TMouseButton::mbLeft, ssLeft, float(at.x()), float(at.y()));
    else
        w.LayoutVMouseDown(w.LayoutV, TMouseButton::mbLeft, ssLeft, float(at.x()), float(at.y()));
    TCircle* disc = steering ? w.Circle1 : w.Circle2;
    // The disc is centred on the pointer (to whole pixels)...
    const QPointF centre = disc->mapTo(&w, QPointF(disc->rect().center()) + QPointF(0.5, 0.5));
    // Brings the pressed point into window coordinates: for the bottom edge of the steering area,
    // 352 + 320 = 672 and 304 + 232 = 536.
    const QPointF pointer = w.Router()->WindowOrigin(steering ? w.LayoutH : w.LayoutV) + at;
    QVERIFY2(QLineF(centre, pointer).length() <= 2.0, qPrintable(QStringLiteral("disc centre %1,%2")
                                                                   .arg(centre.x()).arg(centre.y())));
    // ... and no widget it lies in cuts it short.
    QRect visible = disc->rect();
    // Walks up to and including the window, since a Qt child widget is cut off at the bounds of
    // each widget it lies in. Each outer rectangle is moved into the disc's coordinates and
    // intersected; if the disc began two pixels above the window, 98 of its 100 rows would remain
    // and the comparison would fail. Siblings drawn over the disc are not considered.
    for (const QWidget* outer = disc->parentWidget(); outer; outer = outer->parentWidget())
        visible = visible.intersected(QRect(disc->mapFrom(outer, QPoint(0, 0)), outer->size()));
    QCOMPARE(visible, disc->rect());
}

// The test class is declared in a .cpp file, so moc's output for it has to be included below,
// after the declaration; without it the program does not link.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
