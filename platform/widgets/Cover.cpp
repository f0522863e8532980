/*
 * Switches off the focus policy of the controls around a cover while it is shown, and restores it
 * when the cover hides. An event filter owned by the cover follows its show and hide events;
 * meanwhile each former policy is kept on its own control as a dynamic property.
 */
#include "platform/widgets/Cover.h"

#include <QEvent>
#include <QVariant>
#include <QWidget>

namespace {

constexpr char SavedFocusPolicyProperty[] = "drovikFocusPolicyBeneathCover";

class FocusCover : public QObject {
public:
    explicit FocusCover(QWidget* cover) : QObject(cover), FCover(cover)
    {
        cover->installEventFilter(this);
        Apply(!cover->isHidden());
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Sent when the cover itself is shown or hidden, whether or not the window is on screen.
        if (event->type() == QEvent::ShowToParent)
            Apply(true);
        else if (event->type() == QEvent::HideToParent)
            Apply(false);
        return false;
    }

private:
    void Apply(bool covered)
    {
        // FCovered starts false, so a cover that is hidden at first changes nothing.
        if (covered == FCovered || !FCover->parentWidget())
            return;
        FCovered = covered;
        for (QWidget* w : FCover->parentWidget()->findChildren<QWidget*>()) {
            // The cover's own controls must stay reachable by keyboard.
            if (w == FCover || FCover->isAncestorOf(w))
                continue;
            if (covered) {
                // Nothing is saved for these, so uncovering leaves them without focus too.
                if (w->focusPolicy() == Qt::NoFocus)
                    continue;
                w->setProperty(SavedFocusPolicyProperty, int(w->focusPolicy()));
                w->setFocusPolicy(Qt::NoFocus);
                // Also while the window is inactive: the focus would come back to it.
                if (w->window()->focusWidget() == w)
                    w->clearFocus();
            } else if (const QVariant saved = w->property(SavedFocusPolicyProperty); saved.isValid()) {
                w->setFocusPolicy(Qt::FocusPolicy(saved.toInt()));
                // An invalid QVariant removes the property, so a stale policy cannot be restored
                // later.
                w->setProperty(SavedFocusPolicyProperty, QVariant());
            }
        }
    }

    QWidget* FCover;
    bool FCovered = false;
};

} // namespace

void KeepFocusOffCoveredControls(QWidget* cover)
{
    new FocusCover(cover);
}
