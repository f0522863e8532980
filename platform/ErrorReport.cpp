/*
 * Turns a message, or the exception being handled, into one report to the user: through the
 * installed reporter or, when none is set, a modal box.
 */
#include "platform/ErrorReport.h"

#include "platform/Exception.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

namespace {

ErrorReporter& InstalledReporter()
{
    static ErrorReporter reporter;
    return reporter;
}

void ShowBox(const QString& text)
{
    QWidget* parent = QApplication::activeWindow();
    QMessageBox::critical(parent, QApplication::applicationDisplayName(), text, QMessageBox::Ok);
}

} // namespace

QString ErrorBoxText(const QString& message)
{
    // Compares character codes: "failed" gains a full stop, while a text ending in "." or ")"
    // stays as it is.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

ErrorReporter SetErrorReporter(ErrorReporter reporter)
{
    return std::exchange(InstalledReporter(), std::move(reporter));
}

void ShowErrorMessage(const QString& message)
{
    const QString text = ErrorBoxText(message);
    if (const auto& reporter = InstalledReporter())
        reporter(text);
    else
        ShowBox(text);
}

void ReportCurrentException() noexcept
{
    try {
        try {
            // Needs an exception in flight, so call this only from a catch handler: a bare throw
            // with none active terminates the program.
            throw;
        } catch (const Exception& e) {
            ShowErrorMessage(e.Message());
        } catch (const std::exception& e) {
            ShowErrorMessage(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            ShowErrorMessage(QStringLiteral("Unknown exception"));
        }
    } catch (...) {
        // A reporter that fails itself has nowhere left to report to.
    }
}
