// drovik-soak: runs the real main window in this process against the simulated car for a long
// time and checks that nothing piles up. Prints one figure per line, "figure: value", and exits
// with 1 when a check fails. Connects only to 127.0.0.1 (ports 9001 and 7777).
#include "platform/core/StreamSocket.h"
#include "tests/soak/Soak.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SOAK_SANITIZED 1
#endif
#endif

namespace {

constexpr int UsageError = 2;

int Count(const QCommandLineParser& parser, const QString& name, int minimum, bool& ok)
{
    bool number = false;
    const int value = parser.value(name).toInt(&number);
    if (!number || value < minimum) {
        QTextStream(stderr) << "drovik-soak: --" << name << " wants a whole number of at least " << minimum
                            << ", not '" << parser.value(name) << "'" << Qt::endl;
        ok = false;
    }
    return value;
}

} // namespace

int main(int argc, char* argv[])
{
    // The window runs in this process without a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const SocketLayer sockets;
    QApplication app(argc, argv);

    SoakOptions options;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Soaks the controller against drovik-simcar on 127.0.0.1 (ports 9001 and 7777): streams the camera, "
        "switches it off and on, restarts the car; prints 'figure: value' lines and fails when something piles up."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("stream-seconds"), QStringLiteral("Seconds of streaming in phase 1."), QStringLiteral("N"),
                      QString::number(options.StreamSeconds)});
    parser.addOption({QStringLiteral("toggles"), QStringLiteral("Camera switch-offs and -ons in phase 2."), QStringLiteral("N"),
                      QString::number(options.Toggles)});
    parser.addOption({QStringLiteral("restarts"), QStringLiteral("Restarts of the car in phase 3."), QStringLiteral("N"),
                      QString::number(options.Restarts)});
    parser.process(app);
    bool ok = true;
    options.StreamSeconds = Count(parser, QStringLiteral("stream-seconds"), 1, ok);
    options.Toggles = Count(parser, QStringLiteral("toggles"), 0, ok);
    options.Restarts = Count(parser, QStringLiteral("restarts"), 0, ok);
    if (!ok)
        return UsageError;
#ifdef SOAK_SANITIZED
    options.CheckResidentMemory = false; // the sanitizers hold freed memory back on purpose
#endif

    // A home of its own, so the real settings file is never touched.
    QTemporaryDir home;
    if (!home.isValid() || !QDir(home.path()).mkpath(QStringLiteral("Documents"))) {
        QTextStream(stderr) << "drovik-soak: cannot make a temporary folder" << Qt::endl;
        return UsageError;
    }
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));

    bool passed = false;
    {
        Soak soak(options, QCoreApplication::applicationDirPath() + QStringLiteral("/drovik-simcar"), home.path());
        passed = soak.Run();
        QTextStream out(stdout);
        for (const auto& [name, value] : soak.Figures())
            out << name << ": " << value << Qt::endl;
        for (const QString& failure : soak.Failures())
            out << "check failed: " << failure << Qt::endl;
        out << (passed ? "soak passed" : "soak FAILED") << Qt::endl;
    }
    return passed ? 0 : 1;
}
