#pragma once
// A check box whose whole box is the control: a click anywhere in it toggles the mark. Qt's own
// reacts only on its mark and its text, so a click in the empty part of a wide box would do
// nothing, although the window's hit test and touch routing take the box as a whole.
#include <QCheckBox>

class TCheckBox : public QCheckBox {
    Q_OBJECT
public:
    TCheckBox(const QString& text, QWidget* parent);

protected:
    bool hitButton(const QPoint& pos) const override;
};
