/*
 * Makes the check box's entire rectangle count as a hit.
 */
#include "platform/widgets/CheckBox.h"

TCheckBox::TCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent)
{
}

bool TCheckBox::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}
