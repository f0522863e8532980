#include "shell/SetupPanel.h"

#include "platform/widgets/CheckBox.h"
#include "platform/widgets/Control.h"
#include "platform/core/ErrorReport.h"
#include "platform/widgets/HueStrip.h"
#include "platform/widgets/Shapes.h"
#include "platform/widgets/TrackBar.h"
#include "shell/Defaults.h"

#include <QLabel>
#include <QLinearGradient>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

namespace {

constexpr QSizeF PanelSize(1024, 600);
// Designed places of the controls that follow the panel's right edge.
constexpr QPointF CloseButtonPlace(924, 16);
constexpr QPointF ReadOutPlace(904, 70);
constexpr QSizeF ColourColumnSize(120, 600);
constexpr QPointF ColorPickerPlace(45, 95);

// The panel's backdrop: black at the top edge to white at the bottom edge. It takes every
// pointer event, so nothing below the panel receives any.
class GradientRectangle : public QWidget {
public:
    explicit GradientRectangle(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, Qt::black);
        g.setColorAt(1, Qt::white);
        p.fillRect(rect(), g);
    }
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
};

// The read-out's "size 10", in logical pixels.
constexpr int ReadOutFontPixels = 10;

} // namespace

TFrameSetup::TFrameSetup(QWidget* parent) : QWidget(parent)
{
    SetBoundsF(this, QRectF(QPointF(0, 0), PanelSize));

    Rectangle1 = Place(new GradientRectangle(this), 0, 0, PanelSize.width(), PanelSize.height());
    btnClose = Place(new QPushButton(QStringLiteral("Close"), Rectangle1), CloseButtonPlace.x(), CloseButtonPlace.y(), 80, 40);
    btnConnect = Place(new QPushButton(QStringLiteral("Connect"), Rectangle1), 183, 31, 146, 32);
    eIP = Place(new QLineEdit(QString::fromLatin1(DefaultVehicleAddress), Rectangle1), 46, 31, 129, 32);
    Label1 = Place(new QLabel(QStringLiteral("IP:"), Rectangle1), 21, 39, 28, 17);
    cReverseV = Place(new TCheckBox(QStringLiteral("Reverse V"), Rectangle1), 46, 184, 187, 19);
    cReverseH = Place(new TCheckBox(QStringLiteral("Reverse H"), Rectangle1), 46, 227, 187, 19);
    TrackBarSteering = Place(new TTrackBar(Rectangle1, -100, 100), 46, 128, 283, 19);
    Label2 = Place(new QLabel(QStringLiteral("Steering wheel adjustment"), Rectangle1), 46, 103, 283, 17);
    Layout1 = Place(new TLayout(Rectangle1), PanelSize.width() - ColourColumnSize.width(), 0, ColourColumnSize.width(),
                    ColourColumnSize.height());
    ColorPicker1 = Place(new THueStrip(Layout1), ColorPickerPlace.x(), ColorPickerPlace.y(), 33, 200);
    // Qt delivers no pointer input into a subtree whose root is transparent for it, so the
    // column that holds the selector takes input, but only where the selector is (its mask):
    // elsewhere the pointer goes through it, as Close, which lies under it, needs.
    Layout1->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    SetTakesPointer(Layout1, false);
    Layout1->setMask(ColorPicker1->geometry());
    lRGB = Place(new QLabel(QStringLiteral("RGB:"), this), ReadOutPlace.x(), ReadOutPlace.y(), 112, 17);

    for (QWidget* w : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(cReverseV),
                       static_cast<QWidget*>(cReverseH), static_cast<QWidget*>(Label2), static_cast<QWidget*>(lRGB)})
        SetTextColor(w, Qt::white);
    SetFontPixelSize(lRGB, ReadOutFontPixels);
    lRGB->setAlignment(Qt::AlignCenter);
    lRGB->setAttribute(Qt::WA_TransparentForMouseEvents);
    Label1->setAttribute(Qt::WA_TransparentForMouseEvents);
    Label2->setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(btnClose, &QPushButton::clicked, this, [this] {
        RunGuarded([this] {
            if (OnCloseClick)
                OnCloseClick(btnClose);
            else
                btnCloseClick(btnClose);
        });
    });
    connect(btnConnect, &QPushButton::clicked, this, [this] {
        RunGuarded([this] {
            if (OnConnectClick)
                OnConnectClick(btnConnect);
        });
    });
}

void TFrameSetup::btnCloseClick(QObject*)
{
    setVisible(false);
}

void TFrameSetup::resizeEvent(QResizeEvent*)
{
    // The backdrop fills the panel; Close and the read-out keep their distance to the right edge.
    const QSizeF size = BoundsF(this).size();
    SetBoundsF(Rectangle1, QRectF(QPointF(0, 0), size));
    const double widthGain = size.width() - PanelSize.width();
    SetPositionF(btnClose, QPointF(CloseButtonPlace.x() + widthGain, CloseButtonPlace.y()));
    SetPositionF(lRGB, QPointF(ReadOutPlace.x() + widthGain, ReadOutPlace.y()));

    // The colour column keeps its proportions at the largest size that fits, against the right
    // edge; the selector in it keeps its distance to the column's right edge.
    const double scale = std::min(size.width() / ColourColumnSize.width(), size.height() / ColourColumnSize.height());
    const QSizeF column = ColourColumnSize * scale;
    SetBoundsF(Layout1, QRectF(QPointF(size.width() - column.width(), (size.height() - column.height()) / 2), column));
    SetPositionF(ColorPicker1, QPointF(ColorPickerPlace.x() + column.width() - ColourColumnSize.width(), ColorPickerPlace.y()));
    Layout1->setMask(ColorPicker1->geometry());
}

void TFrameSetup::mousePressEvent(QMouseEvent* e)
{
    e->accept();
}

void TFrameSetup::mouseMoveEvent(QMouseEvent* e)
{
    e->accept();
}

void TFrameSetup::mouseReleaseEvent(QMouseEvent* e)
{
    e->accept();
}
