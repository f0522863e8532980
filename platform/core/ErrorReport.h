#pragma once
// The error report: an exception that escapes an event, timer or hand-over handler is handed to
// one replaceable reporter (the window's is a modal box, see platform/widgets/ErrorBox.h) and
// the event loop goes on. No exception may cross Qt's event loop, so every entry from Qt into
// program code runs through RunGuarded.
#include <QString>
#include <functional>
#include <utility>

using ErrorReporter = std::function<void(const QString& text)>;

// The text the box shows: the message, with "." appended when its last character sorts above ".".
QString ErrorBoxText(const QString& message);

// Installs a reporter (tests record instead of showing a box); returns the previous one.
// With no reporter installed, reports go to the standard error stream.
ErrorReporter SetErrorReporter(ErrorReporter reporter);

// Shows (or hands to the installed reporter) the box text for a message.
void ShowErrorMessage(const QString& message);

// Reports the exception that is being handled; call only inside a catch block.
void ReportCurrentException() noexcept;

template <class F>
void RunGuarded(F&& handler) noexcept
{
    try {
        std::forward<F>(handler)();
    } catch (...) {
        ReportCurrentException();
    }
}
