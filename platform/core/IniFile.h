#pragma once
// An INI file held in memory: read whole when created, changed in memory, written whole by
// UpdateFile. UTF-8 with a byte-order mark (a file without one is read as UTF-8 too), CR LF
// line ends.
//
// Reading: every line is trimmed of blanks and control characters; empty lines and ";" comments
// are skipped; "[name]" opens a section (name trimmed; lines before the first section are
// skipped); inside a section "key = value" is an entry (key: text before the first "=", blanks
// at its end removed; value: the rest, blanks at its start removed) and any other line is kept
// as it is. Section names and keys are compared without regard to letter case; a repeated
// section header continues the section it repeats.
//
// Writing: each section as "[name]", its lines in order (entries as key=value), and one empty
// line. Comments and skipped lines are not carried over.
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

class IniFile {
public:
    // An empty set of sections, bound to no file (for building content in memory).
    IniFile() = default;
    // Reads the file at path. A missing file gives an empty set; reading never creates it.
    // Throws EFOpenError when the file exists but cannot be read, EEncodingError when it is not
    // valid UTF-8.
    explicit IniFile(QString path);

    const QString& FileName() const { return FFileName; }

    // Replaces the content with the parsed bytes (a whole file, with or without the mark).
    // Throws EEncodingError.
    void SetBytes(const QByteArray& bytes);
    // The bytes UpdateFile writes.
    QByteArray Bytes() const;

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // The value of the key, or def when the section or the key is missing. A key present with
    // nothing after its "=" has the empty text as its value.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // The value read as an integer (decimal with an optional sign, or hexadecimal after "0x" or
    // "$"); nonzero is true. A missing key, or a value that is no integer, gives def.
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    // Sets the value of an existing key in its place; a missing key is appended to the end of
    // its section, a missing section after the other sections.
    void WriteString(const QString& section, const QString& key, const QString& value);
    // Writes "1" or "0".
    void WriteBool(const QString& section, const QString& key, bool value);

    // Writes the whole content to FileName, replacing the old file only once the new one is
    // complete: a failed write leaves the old file as it was. Throws EFCreateError.
    void UpdateFile() const;

    // The integer a Boolean text stands for, if it is one (32-bit range).
    static std::optional<qint32> ParseInteger(const QString& text);

private:
    struct Line {
        bool IsEntry = false;
        QString Key;   // entries only
        QString Text;  // the value of an entry, or the whole of another line
    };
    struct Section {
        QString Name;
        std::vector<Line> Lines;
    };

    const Section* FindSection(const QString& name) const;
    Section* FindSection(const QString& name);
    static const Line* FindEntry(const Section& section, const QString& key);
    static Line* FindEntry(Section& section, const QString& key);

    QString FFileName;
    std::vector<Section> FSections;
};
