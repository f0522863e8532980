#pragma once
// The program reports failures as exceptions carrying a user-facing message; the event-loop
// guard (ErrorReport.h) turns any that escape a handler into the error box.
#include <QString>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(QString message) : FMessage(std::move(message)), FWhat(FMessage.toStdString()) {}
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FWhat.c_str(); }

private:
    QString FMessage;
    std::string FWhat;
};

// A text that should have been a number (a port, for instance).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};
