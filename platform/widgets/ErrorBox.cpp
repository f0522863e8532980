/*
 * Shows error reports in a modal box, one at a time, once InstallErrorBox has made it the
 * reporter.
 */
#include "platform/widgets/ErrorBox.h"

#include "platform/core/ErrorReport.h"

#include <QMessageBox>
#include <QPointer>
#include <QScopedValueRollback>

namespace {

bool BoxOpen = false;

QString& Caption()
{
    static QString caption;
    return caption;
}

QPointer<QWidget>& Owner()
{
    // Becomes null by itself when the window is destroyed, leaving the box without a parent.
    static QPointer<QWidget> owner;
    return owner;
}

} // namespace

void ShowErrorBox(const QString& text)
{
    if (BoxOpen)
        return;
    const QScopedValueRollback open(BoxOpen, true);
    QMessageBox::critical(Owner().data(), Caption(), text, QMessageBox::Ok);
}

void SetErrorBoxOwner(QWidget* window)
{
    Owner() = window;
}

void InstallErrorBox(const QString& caption)
{
    Caption() = caption;
    SetErrorReporter(&ShowErrorBox);
}
