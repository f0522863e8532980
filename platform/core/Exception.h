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

// A file that exists but cannot be opened or read: "Cannot open file "<path>". <reason>".
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

// A file that cannot be created or written: "Cannot create file "<path>". <reason>".
class EFCreateError : public Exception {
public:
    using Exception::Exception;
};

// Bytes that are not valid in the text encoding they are read with.
class EEncodingError : public Exception {
public:
    using Exception::Exception;
};
