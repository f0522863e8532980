#include "platform/widgets/ErrorBox.h"

#include "platform/core/ErrorReport.h"

#include <QApplication>
#include <QMessageBox>

void ShowErrorBox(const QString& text)
{
    QWidget* parent = QApplication::activeWindow();
    QMessageBox::critical(parent, QApplication::applicationDisplayName(), text, QMessageBox::Ok);
}

void InstallErrorBox()
{
    SetErrorReporter(&ShowErrorBox);
}
