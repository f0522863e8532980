#include "platform/core/ErrorReport.h"

#include "platform/core/Exception.h"

#include <cstdio>
#include <exception>

namespace {

ErrorReporter& InstalledReporter()
{
    static ErrorReporter reporter;
    return reporter;
}

// Until a program installs its reporter (the window installs the error box), a report goes
// to the standard error stream.
void PrintReport(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

QString ErrorBoxText(const QString& message)
{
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
        PrintReport(text);
}

void ReportCurrentException() noexcept
{
    try {
        try {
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
