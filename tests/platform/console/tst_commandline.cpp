// The programs' shared command line: their own options, --help and --version, and the one-line
// complaints about values that cannot be used.
#include "platform/console/CommandLine.h"

#include <QTest>
#include <memory>

class tst_CommandLine : public QObject {
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
    void values_data();
    void values();
    void badValues_data();
    void badValues();
    void helpOrVersionAlone_data();
    void helpOrVersionAlone();
};

namespace {

const QCommandLineOption PortOption(QStringLiteral("port"), {}, QStringLiteral("N"));
const QCommandLineOption SecondsOption(QStringLiteral("seconds"), {}, QStringLiteral("S"));
const QCommandLineOption PauseOption(QStringLiteral("pause"), {}, QStringLiteral("S"));
const QCommandLineOption CountOption(QStringLiteral("count"), {}, QStringLiteral("N"));
const QCommandLineOption FlagOption(QStringLiteral("flag"));
constexpr double MostSeconds = 60;

// A parser with the options every row may use.
std::unique_ptr<ProgramOptions> Parsed(const QStringList& arguments)
{
    auto options = std::make_unique<ProgramOptions>(QStringLiteral("drovik-test"));
    options->Add({PortOption, SecondsOption, PauseOption, CountOption, FlagOption});
    options->Parse(arguments);
    return options;
}

// Every value the parser was given, read; "-" for one not given.
QString ReadAll(const ProgramOptions& options)
{
    return QStringList{options.IsSet(PortOption) ? QString::number(options.Port(PortOption)) : QStringLiteral("-"),
                       options.IsSet(SecondsOption) ? QString::number(options.Seconds(SecondsOption, false, MostSeconds))
                                                    : QStringLiteral("-"),
                       options.IsSet(PauseOption) ? QString::number(options.Seconds(PauseOption, true)) : QStringLiteral("-"),
                       options.IsSet(CountOption) ? QString::number(options.Count(CountOption, 1)) : QStringLiteral("-"),
                       options.IsSet(FlagOption) ? QStringLiteral("flag") : QStringLiteral("-")}
        .join(u' ');
}

} // namespace

void tst_CommandLine::requests_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<ProgramRequest>("request");
    QTest::newRow("nothing") << QStringList() << ProgramRequest::Run;
    QTest::newRow("options only") << QStringList{"--flag", "--port", "1"} << ProgramRequest::Run;
    QTest::newRow("--help") << QStringList{"--help"} << ProgramRequest::Help;
    QTest::newRow("-h") << QStringList{"-h"} << ProgramRequest::Help;
    QTest::newRow("-help, one dash") << QStringList{"-help"} << ProgramRequest::Help;
    QTest::newRow("--version") << QStringList{"--version"} << ProgramRequest::Version;
    QTest::newRow("--version among options") << QStringList{"--flag", "--version"} << ProgramRequest::Version;
    // A value that cannot be used does not stop --help from answering: values are read later.
    QTest::newRow("--help beside a bad value") << QStringList{"--port", "x", "--help"} << ProgramRequest::Help;
}

void tst_CommandLine::requests()
{
    QFETCH(QStringList, arguments);
    QTEST(Parsed(arguments)->Request(), "request");
}

void tst_CommandLine::values_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("values");
    QTest::newRow("none") << QStringList() << "- - - - -";
    QTest::newRow("two dashes") << QStringList{"--port", "9001", "--seconds", "2.5", "--count", "3", "--flag"}
                                << "9001 2.5 - 3 flag";
    QTest::newRow("one dash and =") << QStringList{"-port=7777", "-seconds=1"} << "7777 1 - - -";
    QTest::newRow("port 0 picks a free one") << QStringList{"--port", "0"} << "0 - - - -";
    QTest::newRow("port at the limit") << QStringList{"--port", "65535"} << "65535 - - - -";
    QTest::newRow("seconds at the most") << QStringList{"--seconds", "60"} << "- 60 - - -";
    QTest::newRow("pause of 0 where allowed") << QStringList{"--pause", "0"} << "- - 0 - -";
    QTest::newRow("count at the least") << QStringList{"--count", "1"} << "- - - 1 -";
}

void tst_CommandLine::values()
{
    QFETCH(QStringList, arguments);
    QTEST(ReadAll(*Parsed(arguments)), "values");
}

void tst_CommandLine::badValues_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option, no period at the end") << QStringList{"--bogus"} << "Unknown option 'bogus'";
    QTest::newRow("missing value") << QStringList{"--port"} << "Missing value after '--port'";
    QTest::newRow("port past the limit") << QStringList{"--port", "65536"}
                                         << "--port wants a port number from 0 to 65535, not '65536'";
    QTest::newRow("negative port") << QStringList{"--port", "-1"} << "--port wants a port number from 0 to 65535, not '-1'";
    QTest::newRow("port not a number") << QStringList{"--port", "http"} << "not 'http'";
    QTest::newRow("seconds 0 where not allowed") << QStringList{"--seconds", "0"}
                                                 << "--seconds wants a number of seconds above 0 and at most 60, not '0'";
    QTest::newRow("seconds past the most") << QStringList{"--seconds", "60.5"} << "not '60.5'";
    QTest::newRow("seconds not finite") << QStringList{"--seconds", "inf"} << "not 'inf'";
    QTest::newRow("seconds not a number") << QStringList{"--seconds", "nan"} << "not 'nan'";
    QTest::newRow("negative pause") << QStringList{"--pause", "-1"} << "--pause wants a number of seconds from 0, not '-1'";
    QTest::newRow("count below the least") << QStringList{"--count", "0"}
                                           << "--count wants a whole number of at least 1, not '0'";
    QTest::newRow("count with a fraction") << QStringList{"--count", "1.5"} << "not '1.5'";
}

void tst_CommandLine::badValues()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    try {
        ReadAll(*Parsed(arguments));
        QFAIL("the command line was taken");
    } catch (const UsageError& error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(message), error.what());
        QVERIFY2(!QString::fromUtf8(error.what()).endsWith(u'.'), error.what());
    }
}

// The window's program answers --help and --version only when alone: Qt takes its own options
// (-platform, -geometry, ...), and anything else starts the window as always.
void tst_CommandLine::helpOrVersionAlone_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode"); // -1: the program goes on
    QTest::newRow("nothing") << QStringList() << -1;
    QTest::newRow("--version") << QStringList{"--version"} << 0;
    QTest::newRow("--help") << QStringList{"--help"} << 0;
    QTest::newRow("-h") << QStringList{"-h"} << 0;
    QTest::newRow("a toolkit option") << QStringList{"-platform", "offscreen"} << -1;
    QTest::newRow("--version beside another") << QStringList{"--version", "-platform"} << -1;
}

void tst_CommandLine::helpOrVersionAlone()
{
    QFETCH(QStringList, arguments);
    const std::optional<int> code = AnswerHelpOrVersion(QStringLiteral("drovik-test"), arguments, QStringLiteral("Usage"));
    QTEST(code.value_or(-1), "exitCode");
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
