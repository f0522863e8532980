/*
 * Turns INI bytes into an ordered list of sections and lines, answers lookups from that list, and
 * turns it back into bytes. Loading decodes, splits and parses in that order, and the result
 * replaces the held sections only when all of it has succeeded. Reads and writes go through the
 * same two finders, so both pick the same section and entry. A change stays in memory until
 * UpdateFile is called.
 */
#include "platform/core/IniFile.h"

#include "platform/core/Exception.h"
#include "platform/core/NativeFile.h"
#include "platform/core/Text.h"

#include <QStringDecoder>
#include <QStringList>
#include <utility>

namespace {

constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";
// Given apart because sizeof would count the terminating zero as a fourth byte.
constexpr qsizetype ByteOrderMarkSize = 3;
constexpr char LineEnd[] = "\r\n";

// Lines end at CR LF, LF or a lone CR.
QStringList SplitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\r') && text[i] != QLatin1Char('\n'))
            continue;
        lines.append(text.mid(start, i - start));
        // CR LF is one line end: without this step the LF would close a second, empty line.
        if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // Only text after the last line end is left here, so "a\r\nb" gives two lines and "a\r\n"
    // gives one.
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

QString DecodeUtf8(QByteArrayView bytes)
{
    if (bytes.startsWith(QByteArrayView(ByteOrderMark, ByteOrderMarkSize)))
        bytes = bytes.sliced(ByteOrderMarkSize);
    // Strict: a malformed, overlong, surrogate or truncated sequence is an error, not a
    // replacement character. A second mark is text like any other.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoder does its work when its result is converted to a QString, so hasError tells
    // something only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw EEncodingError(QStringLiteral("No mapping for the Unicode character exists in the target multi-byte code page"));
    return text;
}

int DigitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int v = -1;
    if (u >= u'0' && u <= u'9')
        v = u - u'0';
    else if (u >= u'a' && u <= u'f')
        v = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        v = u - u'A' + 10;
    // A digit too large for the base is refused here: "a" has the value 10, which passes in base
    // 16 and gives -1 in base 10.
    return v < base ? v : -1;
}

} // namespace

IniFile::IniFile(QString path) : FFileName(std::move(path))
{
    // Reads through the member, since path has been moved from by now. With no bytes to parse, the
    // set stays empty.
    if (const std::optional<QByteArray> bytes = NativeFile::ReadWhole(FFileName))
        SetBytes(*bytes);
}

void IniFile::SetBytes(const QByteArray& bytes)
{
    const QString text = DecodeUtf8(bytes);
    // Parsing fills a local list, so an exception from decoding leaves the present content as it
    // was.
    std::vector<Section> sections;
    Section* current = nullptr;
    for (const QString& raw : SplitLines(text)) {
        const QString line = TrimControls(raw, TrimSet::AllControls);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.size() >= 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = TrimControls(QStringView(line).mid(1, line.size() - 2), TrimSet::AllControls);
            current = nullptr;
            for (Section& s : sections)
                if (s.Name.compare(name, Qt::CaseInsensitive) == 0)
                    current = &s;
            if (!current)
                current = &sections.emplace_back(Section{name, {}});
            continue;
        }
        if (!current)
            continue;
        // The first "=" divides the line: "a=b=c" is the key "a" with the value "b=c", and "=x" is
        // an entry with an empty key.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            const QStringView entry(line);
            current->Lines.push_back(Line{true, TrimControlsEnd(entry.left(eq), TrimSet::AllControls),
                                          TrimControlsStart(entry.mid(eq + 1), TrimSet::AllControls)});
        } else {
            // Kept without a key so that Bytes writes it back in its place; FindEntry passes over
            // it.
            current->Lines.push_back(Line{false, {}, line});
        }
    }
    FSections = std::move(sections);
}

QByteArray IniFile::Bytes() const
{
    QString text;
    for (const Section& section : FSections) {
        text += QLatin1Char('[') + section.Name + QLatin1Char(']') + QLatin1String(LineEnd);
        for (const Line& line : section.Lines) {
            if (line.IsEntry)
                text += line.Key + QLatin1Char('=');
            text += line.Text + QLatin1String(LineEnd);
        }
        text += QLatin1String(LineEnd);
    }
    // With no sections the result is the mark alone.
    return QByteArray(ByteOrderMark, ByteOrderMarkSize) + text.toUtf8();
}

const IniFile::Section* IniFile::FindSection(const QString& name) const
{
    for (const Section& s : FSections)
        if (s.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

IniFile::Section* IniFile::FindSection(const QString& name)
{
    // Casting const away is sound here because this overload runs only on an object that is not
    // const.
    return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

const IniFile::Line* IniFile::FindEntry(const Section& section, const QString& key)
{
    // The first match wins. Later entries with the same key stay in the list and are written out,
    // but neither reads nor writes reach them.
    for (const Line& line : section.Lines)
        if (line.IsEntry && line.Key.compare(key, Qt::CaseInsensitive) == 0)
            return &line;
    return nullptr;
}

IniFile::Line* IniFile::FindEntry(Section& section, const QString& key)
{
    return const_cast<Line*>(FindEntry(std::as_const(section), key));
}

bool IniFile::SectionExists(const QString& section) const
{
    return FindSection(section) != nullptr;
}

bool IniFile::ValueExists(const QString& section, const QString& key) const
{
    const Section* s = FindSection(section);
    return s && FindEntry(*s, key);
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const Section* s = FindSection(section);
    const Line* entry = s ? FindEntry(*s, key) : nullptr;
    return entry ? entry->Text : def;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    if (!ValueExists(section, key))
        return def;
    // Text that is no integer, such as "yes" or an empty value, gives def; "-1" and "0x10" are
    // true.
    const std::optional<qint32> value = ParseInteger(ReadString(section, key, QString()));
    return value ? *value != 0 : def;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    Section* s = FindSection(section);
    if (!s)
        s = &FSections.emplace_back(Section{section, {}});
    // The pointer s stays good here, as FSections does not grow again after the section has been
    // found or added.
    if (Line* entry = FindEntry(*s, key))
        entry->Text = value;
    else
        s->Lines.push_back(Line{true, key, value});
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::UpdateFile() const
{
    NativeFile::Replace(FFileName, Bytes());
}

std::optional<qint32> IniFile::ParseInteger(const QString& text)
{
    int base = 10;
    bool negative = false;
    qsizetype at = 0;
    // A prefix and a sign exclude each other: in "-0x10" the sign is taken, then "x" fails as a
    // decimal digit.
    if (text.startsWith(QLatin1Char('$'))) {
        base = 16;
        at = 1;
    } else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        at = 2;
    } else if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
        negative = text.startsWith(QLatin1Char('-'));
        at = 1;
    }
    // Covers empty text as well as a lone "$", "0x", "+" or "-".
    if (at == text.size())
        return std::nullopt;
    // Hexadecimal covers all 32 bits ($FFFFFFFF is -1); decimal the signed range.
    const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    quint64 value = 0;
    for (; at < text.size(); ++at) {
        const int digit = DigitValue(text[at], base);
        if (digit < 0)
            return std::nullopt;
        value = value * quint64(base) + quint64(digit);
        // Checked after each digit, so value is at most 0xFFFFFFFF before the next multiplication
        // and the 64 bits cannot overflow, however long the text is.
        if (value > limit)
            return std::nullopt;
    }
    if (base == 16)
        return qint32(quint32(value));
    // Negated in 64 bits because "-2147483648" has a magnitude that a qint32 cannot hold before
    // the sign is applied.
    return qint32(negative ? -qint64(value) : qint64(value));
}
