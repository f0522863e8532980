#pragma once
// The setup panel: the car's address with Connect, the steering trim, the reversal switches,
// the colour selector with its read-out, and Close. It covers the whole main window.
#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TLayout;
class THueStrip;
class TTrackBar;

class TFrameSetup : public QWidget {
    Q_OBJECT
public:
    explicit TFrameSetup(QWidget* parent);

    // Controls, in creation (= drawing) order.
    QWidget* Rectangle1;
    QPushButton* btnClose;
    QPushButton* btnConnect;
    QLineEdit* eIP;
    QLabel* Label1;
    QCheckBox* cReverseV;
    QCheckBox* cReverseH;
    TTrackBar* TrackBarSteering;
    QLabel* Label2;
    TLayout* Layout1;
    THueStrip* ColorPicker1;
    QLabel* lRGB;

    // The panel's own Close handler: hides the panel.
    void btnCloseClick(QObject* Sender);

    // What the Close and Connect buttons run; the main window binds its own handlers.
    std::function<void(QObject* Sender)> OnCloseClick;
    std::function<void(QObject* Sender)> OnConnectClick;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
