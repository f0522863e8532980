#include "platform/widgets/ErrorBox.h"

#include "platform/core/ErrorReport.h"

#include <QApplication>
#include <QMessageBox>
#include <QScopedValueRollback>

namespace {

bool BoxOpen = false;

QString& Caption()
{
    static QString caption;
    return caption;
}

} // namespace

void ShowErrorBox(const QString& text)
{
    if (BoxOpen)
        return;
    const QScopedValueRollback open(BoxOpen, true);
    QMessageBox::critical(QApplication::activeWindow(), Caption(), text, QMessageBox::Ok);
}

void InstallErrorBox(const QString& caption)
{
    Caption() = caption;
    SetErrorReporter(&ShowErrorBox);
}
