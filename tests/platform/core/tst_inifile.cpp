// The INI reader and writer behind the settings file: how lines are read, how Booleans are
// read, how a save keeps and places entries, which bytes are not UTF-8, a missing file, the
// full path in a read error, and a save through a link to a file with its own permissions.
#include "platform/core/Exception.h"
#include "platform/core/IniFile.h"
#include "tests/shared/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

// Feeds raw bytes to the INI reader and compares what comes back: a looked-up string, a Boolean,
// or the bytes it would save. Most cases stay in memory, where the bytes are set first, then read
// or changed, then written out again; the last tests go through real paths in a temporary
// directory. The text below serves as the default in string lookups, so that a key that is absent
// can be told from one whose value is empty.
const QString NoValue = QStringLiteral("<missing>");

// Builds a new reader for each lookup, so no row can see entries left by another. NoValue comes
// back when the section or the key is not there.
QString Read(const QByteArray& file, const QString& section, const QString& key)
{
    IniFile ini;
    ini.SetBytes(file);
    return ini.ReadString(section, key, NoValue);
}

} // namespace

// Qt Test runs the private slots as tests; one ending in _data is no test itself but fills the
// rows for the slot of the same name.
class tst_IniFile : public QObject {
    Q_OBJECT
private slots:
    void readString_data();
    void readString();
    void readBool_data();
    void readBool();
    void write_data();
    void write();
    void writtenBytesReadBackUnchanged();
    void notUtf8_data();
    void notUtf8();
    void missingFileIsEmptyAndNotCreated();
    void openErrorNamesTheFullPath();
    void updateKeepsPermissionsAndLinks();
};

void tst_IniFile::readString_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("mark skipped") << Bom + "[setup]\r\nip=1.2.3.4\r\n" << "setup" << "ip" << "1.2.3.4";
    QTest::newRow("no mark") << QByteArray("[setup]\r\nip=1.2.3.4\r\n") << "setup" << "ip" << "1.2.3.4";
    QTest::newRow("LF lines, no last line end") << QByteArray("[setup]\nip=x") << "setup" << "ip" << "x";
    QTest::newRow("CR lines") << QByteArray("[setup]\rip=x\r") << "setup" << "ip" << "x";
    QTest::newRow("blanks around line, name, key and value")
        << QByteArray("  [ setup ]  \r\n  ip  =  1.2.3.4  \r\n") << "setup" << "ip" << "1.2.3.4";
    QTest::newRow("tabs and control characters trimmed")
        << QByteArray("\t[setup]\x01\r\n\x02ip\t=\tx\x7f\r\n") << "setup" << "ip" << "x";
    QTest::newRow("blanks inside the value kept") << QByteArray("[setup]\r\nip=a b\r\n") << "setup" << "ip" << "a b";
    QTest::newRow("key ends at the first =") << QByteArray("[setup]\r\nip=a=b\r\n") << "setup" << "ip" << "a=b";
    QTest::newRow("section and key in other case") << QByteArray("[SETUP]\r\nIP=x\r\n") << "setup" << "ip" << "x";
    // The key exists, so the result must be empty text and not NoValue.
    QTest::newRow("nothing after = is the empty text") << QByteArray("[setup]\r\nip=\r\n") << "setup" << "ip" << "";
    QTest::newRow("missing key") << QByteArray("[setup]\r\nport=1\r\n") << "setup" << "ip" << NoValue;
    QTest::newRow("missing section") << QByteArray("[other]\r\nip=x\r\n") << "setup" << "ip" << NoValue;
    QTest::newRow("lines before the first section skipped")
        << QByteArray("ip=x\r\n[setup]\r\n") << "setup" << "ip" << NoValue;
    QTest::newRow("comment skipped, also after blanks")
        << QByteArray("[setup]\r\n  ;ip=x\r\n") << "setup" << "ip" << NoValue;
    QTest::newRow("line without = is no key") << QByteArray("[setup]\r\nip\r\n") << "setup" << "ip" << NoValue;
    // Case is ignored, so IP repeats ip; the later line must not replace the value a.
    QTest::newRow("first of two equal keys") << QByteArray("[setup]\r\nip=a\r\nIP=b\r\n") << "setup" << "ip" << "a";
    // The lookup has to go on past [other], whose ip=o must not be taken, and find ip=s under the
    // second header, which differs only in case.
    QTest::newRow("repeated header continues its section")
        << QByteArray("[setup]\r\na=1\r\n[other]\r\nip=o\r\n[Setup]\r\nip=s\r\n") << "setup" << "ip" << "s";
    // Without its closing bracket the line opens no section, so ip=x still belongs to [setup].
    QTest::newRow("half a header is a plain line")
        << QByteArray("[setup]\r\n[other\r\nip=x\r\n") << "setup" << "ip" << "x";
    // The literal is split before the e because e is a hexadecimal digit and would otherwise be
    // read as part of the \x9F escape.
    QTest::newRow("UTF-8 text") << QByteArray("[setup]\r\nip=Gr\xC3\xBC\xC3\x9F" "e\r\n") << "setup" << "ip"
                                << QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e");
}

void tst_IniFile::readString()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(Read(file, section, key), expected);
}

void tst_IniFile::readBool_data()
{
    // value: the text after "b=" in the file; result: 1 true, 0 false, -1 the default.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("result");
    QTest::newRow("1") << QByteArray("1") << 1;
    QTest::newRow("2") << QByteArray("2") << 1;
    QTest::newRow("-1") << QByteArray("-1") << 1;
    QTest::newRow("+1") << QByteArray("+1") << 1;
    QTest::newRow("blanks around 1") << QByteArray(" 1 ") << 1;
    QTest::newRow("0") << QByteArray("0") << 0;
    QTest::newRow("-0") << QByteArray("-0") << 0;
    QTest::newRow("0x1") << QByteArray("0x1") << 1;
    QTest::newRow("0X1f") << QByteArray("0X1f") << 1;
    QTest::newRow("$1") << QByteArray("$1") << 1;
    QTest::newRow("$0") << QByteArray("$0") << 0;
    QTest::newRow("0x0") << QByteArray("0x0") << 0;
    // Hexadecimal may fill all 32 bits, so this is accepted as -1 and counts as true because it is
    // not zero. Decimal ends at 2147483647, and nine hexadecimal digits as in $100000000 are too
    // many.
    QTest::newRow("$FFFFFFFF is -1") << QByteArray("$FFFFFFFF") << 1;
    QTest::newRow("2147483647") << QByteArray("2147483647") << 1;
    QTest::newRow("-2147483648") << QByteArray("-2147483648") << 1;
    // Past 32 bits a number is no integer; wrapping would make 4294967296 read as 0.
    QTest::newRow("2147483648") << QByteArray("2147483648") << -1;
    QTest::newRow("4294967296") << QByteArray("4294967296") << -1;
    QTest::newRow("$100000000") << QByteArray("$100000000") << -1;
    QTest::newRow("yes") << QByteArray("yes") << -1;
    QTest::newRow("true") << QByteArray("true") << -1;
    QTest::newRow("empty") << QByteArray("") << -1;
    QTest::newRow("1.0") << QByteArray("1.0") << -1;
    QTest::newRow("1 and a comment") << QByteArray("1 ;on") << -1;
    QTest::newRow("sign alone") << QByteArray("-") << -1;
    QTest::newRow("$ alone") << QByteArray("$") << -1;
    QTest::newRow("0x alone") << QByteArray("0x") << -1;
    // A sign is accepted before decimal digits only: -1 is true, but -0x1 gives the default.
    QTest::newRow("signed hexadecimal") << QByteArray("-0x1") << -1;
    // The two bytes are U+0661, a digit to Unicode; only ASCII digits make a number here.
    QTest::newRow("Arabic-Indic one") << QByteArray("\xD9\xA1") << -1;
}

void tst_IniFile::readBool()
{
    QFETCH(QByteArray, value);
    QFETCH(int, result);
    IniFile ini;
    ini.SetBytes("[setup]\r\nb=" + value + "\r\n");
    // Each value is read with both defaults. A row marked -1 must give false here and true below,
    // which shows that the default was returned; a row marked 1 or 0 must give the same answer
    // twice.
    QCOMPARE(ini.ReadBool("setup", "b", false), result == -1 ? false : bool(result));
    QCOMPARE(ini.ReadBool("setup", "b", true), result == -1 ? true : bool(result));
}

void tst_IniFile::write_data()
{
    // writes: "section/key=value" items, applied in order.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QByteArray>("after");
    // Even an empty start yields the byte order mark, CR LF line ends and an empty line after the
    // section.
    QTest::newRow("into nothing") << QByteArray() << QStringList{"setup/ip=1.2.3.4", "setup/camera=0"}
                                  << Bom + "[setup]\r\nip=1.2.3.4\r\ncamera=0\r\n\r\n";
    // IP keeps its capitals and its place but loses the blanks around the equals sign. reverseH
    // changes in place although it is written last, and the new reverseV goes behind the stray
    // line, at the end of the section.
    QTest::newRow("existing keys keep place and spelling, missing one appended")
        << QByteArray("[SETUP]\r\nreverseH=1\r\nIP = old\r\nstray line\r\n")
        << QStringList{"setup/ip=new", "setup/reverseV=1", "setup/reverseH=0"}
        << Bom + "[SETUP]\r\nreverseH=0\r\nIP=new\r\nstray line\r\nreverseV=1\r\n\r\n";
    // Kept entries are written in trimmed form, so "  x =  1 " becomes x=1, and the blank line
    // inside [a] gives way to the one that ends every section.
    QTest::newRow("missing section after the others, comments and leading lines dropped")
        << QByteArray("top=1\r\n; note\r\n[a]\r\n\r\n  x =  1 \r\n[b]\r\n")
        << QStringList{"setup/ip=v"}
        << Bom + "[a]\r\nx=1\r\n\r\n[b]\r\n\r\n[setup]\r\nip=v\r\n\r\n";
    QTest::newRow("empty value written as such") << QByteArray("[setup]\r\nip=x\r\n") << QStringList{"setup/ip="}
                                                 << Bom + "[setup]\r\nip=\r\n\r\n";
}

void tst_IniFile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QStringList, writes);
    QFETCH(QByteArray, after);
    IniFile ini;
    ini.SetBytes(before);
    for (const QString& w : writes) {
        const qsizetype slash = w.indexOf('/');
        const qsizetype eq = w.indexOf('=');
        ini.WriteString(w.left(slash), w.mid(slash + 1, eq - slash - 1), w.mid(eq + 1));
    }
    QCOMPARE(ini.Bytes(), after);
}

// The first output already differs from the input, since it gains the mark and the empty lines. So
// the second output is compared with the first: saving what was saved must change nothing more.
void tst_IniFile::writtenBytesReadBackUnchanged()
{
    IniFile ini;
    ini.SetBytes("[other]\r\nk=v w\r\nloose\r\n[setup]\r\nip=\r\nreverseV=1\r\n");
    const QByteArray once = ini.Bytes();
    IniFile again;
    again.SetBytes(once);
    QCOMPARE(again.Bytes(), once);
    QCOMPARE(again.ReadString("setup", "ip", NoValue), QString());
}

void tst_IniFile::notUtf8_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("stray continuation byte") << QByteArray("[setup]\r\nip=\x80\r\n");
    QTest::newRow("Latin-1 text") << QByteArray("[setup]\r\nip=Gr\xFC\xDF" "e\r\n");
    // 0xC0 0xAF spells the slash in two bytes where one is enough, a form UTF-8 forbids.
    QTest::newRow("overlong slash") << QByteArray("[setup]\r\nip=\xC0\xAF\r\n");
    // The three bytes would decode to U+D800, half of a UTF-16 pair and no character of its own.
    QTest::newRow("surrogate") << QByteArray("[setup]\r\nip=\xED\xA0\x80\r\n");
    QTest::newRow("beyond U+10FFFF") << QByteArray("[setup]\r\nip=\xF4\x90\x80\x80\r\n");
    // 0xC3 opens a two-byte sequence, but the file ends before the second byte.
    QTest::newRow("cut off at the end") << QByteArray("[setup]\r\nip=\xC3");
    QTest::newRow("after the mark") << Bom + "\xFF[setup]\r\n";
}

void tst_IniFile::notUtf8()
{
    QFETCH(QByteArray, file);
    IniFile ini;
    try {
        ini.SetBytes(file);
        // Reached only when the bytes were accepted, since SetBytes has to throw for every row.
        QFAIL("no encoding error");
    } catch (const EEncodingError& e) {
        QCOMPARE(e.Message(), QStringLiteral("No mapping for the Unicode character exists in the target multi-byte code page"));
    }
}

void tst_IniFile::missingFileIsEmptyAndNotCreated()
{
    QTemporaryDir dir;
    // The second path lacks its directory as well, which must count as a missing file too and not
    // as an error.
    for (const QString& path : {dir.filePath("Harvex.ini"), dir.filePath("missing/Harvex.ini")}) {
        const IniFile ini(path);
        QVERIFY(!ini.SectionExists("setup"));
        QVERIFY2(!QFile::exists(path), qPrintable(path));
    }
}

void tst_IniFile::openErrorNamesTheFullPath()
{
    // A relative path is shown as the full path it stands for.
    QTemporaryDir dir;
    // A directory under the file's name makes the read fail for every user; removed read
    // permission would not stop root.
    QVERIFY(QDir(dir.path()).mkdir("Harvex.ini"));
    // The working directory belongs to the whole process, so it is put back on both ways out,
    // before a failing check can leave the test.
    const QString old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    try {
        const IniFile ini(QStringLiteral("Harvex.ini"));
        QDir::setCurrent(old);
        QFAIL("a directory was read as a file");
    } catch (const EFOpenError& e) {
        QDir::setCurrent(old);
        QCOMPARE(e.Message(), QStringLiteral("Cannot open file \"%1/Harvex.ini\". Is a directory").arg(dir.path()));
    }
}

void tst_IniFile::updateKeepsPermissionsAndLinks()
{
    QTemporaryDir dir;
    const QString real = dir.filePath("real.ini");
    const QString link = dir.filePath("Harvex.ini");
    QVERIFY(WriteBytes(real, "[setup]\r\nip=old\r\n"));
    // These three flags are mode 0640, which the check at the end expects to find again.
    QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(QFile::link(real, link));

    IniFile ini(link);
    QCOMPARE(ini.ReadString("setup", "ip", NoValue), QStringLiteral("old"));
    ini.WriteString("setup", "ip", "new");
    ini.UpdateFile();

    // Had the save put a new file in place of the link, this would fail and real.ini would still
    // hold the old address.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(ReadBytes(real), Bom + "[setup]\r\nip=new\r\n\r\n");
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(real).constData(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission, set-ID and sticky
    // bits, so an extra one of these would show as well.
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    // Only the two names are left: no temporary file beside them.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"Harvex.ini", "real.ini"}));
}

QTEST_GUILESS_MAIN(tst_IniFile)
#include "tst_inifile.moc"
