#pragma once
// The programs' command lines, read alike: options are long names after one dash or two
// ("--seconds 3", "-seconds=3"); every program knows --help (or -h) and --version; a command line
// that cannot be used is told in one line, "PROGRAM: what is wrong (see --help)", with exit
// code 2, so that the mistake is not buried in the usage.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

// A command line that cannot be used; the message is one line, without the program's name.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError: for a program's own checks of its values.
[[noreturn]] void FailUsage(const QString& message);

// What a command line asks of the program.
enum class ProgramRequest { Run, Help, Version };

class ProgramOptions {
public:
    // With --help (-h) and --version.
    explicit ProgramOptions(QString program);

    void Add(const QList<QCommandLineOption>& options);
    // Parses the arguments after the program's name. Throws UsageError.
    void Parse(const QStringList& arguments);

    ProgramRequest Request() const;
    bool IsSet(const QCommandLineOption& option) const;
    QString Value(const QCommandLineOption& option) const;
    QStringList Positional() const;

    // An option's value read as a port number (0 to 65535), a number of seconds (above 0, or
    // from 0 when zero is allowed, and at most `most`), or a whole number of at least `least`.
    // A value that is none throws UsageError naming the option and the value.
    std::uint16_t Port(const QCommandLineOption& option) const;
    double Seconds(const QCommandLineOption& option, bool zeroAllowed,
                   double most = std::numeric_limits<double>::infinity()) const;
    int Count(const QCommandLineOption& option, int least) const;

private:
    QString FProgram;
    QCommandLineParser FParser;
    QCommandLineOption FHelp;
    QCommandLineOption FVersion;
};

// "drovik-simcar 1.0.0".
QString VersionLine(const QString& program);

// Prints what a request other than Run asks for, the usage or the version line, to stdout, and
// gives the exit code (0).
int AnswerRequest(const QString& program, ProgramRequest request, const QString& usage);

// Prints "PROGRAM: what is wrong (see --help)" to stderr and gives the exit code (2).
int ReportUsageError(const QString& program, const UsageError& error);

// For a program that takes no options of its own (the window): answers a command line that is
// only --help, -h or --version and gives its exit code; anything else gives nothing, and the
// program starts as always (the window toolkit takes its own options).
std::optional<int> AnswerHelpOrVersion(const QString& program, const QStringList& arguments, const QString& usage);
