#include "platform/widgets/ErrorBox.h"

#include "platform/core/ErrorReport.h"

#include <QApplication>
#include <QMessageBox>

namespace {

bool BoxOpen = false;

QString& Caption()
{
    static QString caption;
    return caption;
}

} // namespace

bool ErrorBoxOpen()
{
    return BoxOpen;
}

void ShowErrorBox(const QString& text)
{
    if (BoxOpen)
        return;
    BoxOpen = true;
    struct Closed {
        ~Closed() { BoxOpen = false; }
    } closed;
    QMessageBox::critical(QApplication::activeWindow(), Caption(), text, QMessageBox::Ok);
}

void InstallErrorBox(const QString& caption)
{
    Caption() = caption;
    SetErrorReporter(&ShowErrorBox);
}
