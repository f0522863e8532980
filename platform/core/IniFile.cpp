#include "platform/core/IniFile.h"

#include "platform/core/Exception.h"
#include "platform/core/SystemError.h"
#include "platform/core/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <utility>

#ifdef _WIN32
#include <algorithm>
#include <string>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";
constexpr qsizetype ByteOrderMarkSize = 3;
constexpr char LineEnd[] = "\r\n";
constexpr int TemporaryNameAttempts = 16;

// The path as the error messages show it: absolute, in the platform's notation.
QString FullPath(const QString& path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

QString OpenMessage(const QString& path, int code)
{
    return QStringLiteral("Cannot open file \"%1\". %2").arg(FullPath(path), SystemErrorText(code));
}

QString CreateMessage(const QString& path, int code)
{
    return QStringLiteral("Cannot create file \"%1\". %2").arg(FullPath(path), SystemErrorText(code));
}

#ifdef _WIN32

// Error codes here are the system's (GetLastError), which SystemErrorText reads on Windows.

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : FHandle(handle) {}
    ~FileHandle()
    {
        if (IsOpen())
            ::CloseHandle(FHandle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE Get() const { return FHandle; }
    bool IsOpen() const { return FHandle != INVALID_HANDLE_VALUE; }
    // Closes now and reports whether the close succeeded.
    bool Close() { return ::CloseHandle(std::exchange(FHandle, INVALID_HANDLE_VALUE)) != 0; }

private:
    HANDLE FHandle;
};

std::wstring NativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The whole file, or nothing when there is no file at the path.
std::optional<QByteArray> ReadWholeFile(const QString& path)
{
    // Shared for reading only: while another program holds the file open for writing, the read
    // fails instead of taking a half-written file.
    const FileHandle file(::CreateFileW(NativePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        throw EFOpenError(OpenMessage(path, int(code)));
    }
    QByteArray bytes;
    char buffer[8192];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.Get(), buffer, DWORD(sizeof buffer), &n, nullptr))
            throw EFOpenError(OpenMessage(path, int(::GetLastError())));
        if (n == 0)
            return bytes;
        bytes.append(buffer, qsizetype(n));
    }
}

// Writes the bytes to a new file beside the target and puts it in the target's place, so the
// old file stays whole until the new one is complete. A rename over an existing file fails on
// Windows: an existing file is replaced by the system's replace call, which also keeps its
// attributes and access rights (as the POSIX branch keeps the mode); a new one is moved in.
// Failures name the given path.
void ReplaceFile(const QString& path, const QByteArray& bytes)
{
    // Through a symbolic link the file it points to is replaced, and the link stays.
    const QFileInfo info(path);
    const std::wstring target = NativePath(info.isSymbolicLink() ? info.symLinkTarget() : path);

    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool hadOld = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // A read-only file stays as it is, as it would if it were written in place.
    if (hadOld && (attributes & FILE_ATTRIBUTE_READONLY))
        throw EFCreateError(CreateMessage(path, ERROR_ACCESS_DENIED));

    std::wstring temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 1; handle == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = target + L'.' + QString::number(QRandomGenerator::global()->generate(), 36).toStdWString() + L".tmp";
        handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            if (code != ERROR_FILE_EXISTS || attempt == TemporaryNameAttempts)
                throw EFCreateError(CreateMessage(path, int(code)));
        }
    }
    FileHandle file(handle);
    const auto fail = [&](DWORD code) {
        if (file.IsOpen())
            file.Close();
        ::DeleteFileW(temporary.c_str());
        throw EFCreateError(CreateMessage(path, int(code)));
    };

    for (qsizetype done = 0; done < bytes.size();) {
        const DWORD size = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 20));
        DWORD n = 0;
        if (!::WriteFile(file.Get(), bytes.constData() + done, size, &n, nullptr))
            fail(::GetLastError());
        if (n == 0)
            fail(ERROR_WRITE_FAULT);
        done += n;
    }
    if (!::FlushFileBuffers(file.Get()))
        fail(::GetLastError());
    if (!file.Close())
        fail(::GetLastError());
    const bool replaced =
        hadOld ? ::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
               : ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!replaced)
        fail(::GetLastError());
}

#else

class FileHandle {
public:
    explicit FileHandle(int fd) : FFd(fd) {}
    ~FileHandle()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return FFd; }
    // Closes now and reports whether the close succeeded (a late write error shows here).
    bool Close() { return ::close(std::exchange(FFd, -1)) == 0; }

private:
    int FFd;
};

// The whole file, or nothing when there is no file at the path.
std::optional<QByteArray> ReadWholeFile(const QString& path)
{
    const FileHandle file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return std::nullopt;
        throw EFOpenError(OpenMessage(path, code));
    }
    QByteArray bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n > 0)
            bytes.append(buffer, n);
        else if (n == 0)
            return bytes;
        else if (errno != EINTR)
            throw EFOpenError(OpenMessage(path, errno));
    }
}

// Writes the bytes to a new file beside the target and renames it over the target, so the old
// file stays whole until the new one is complete. Failures name the given path.
void ReplaceFile(const QString& path, const QByteArray& bytes)
{
    // Through a symbolic link the file it points to is replaced, and the link stays.
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.isSymLink() ? info.symLinkTarget() : path);

    struct stat old {};
    const bool hadOld = ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
    // A file the user may not write stays as it is, as it would if it were written in place.
    if (hadOld && ::access(target.constData(), W_OK) != 0)
        throw EFCreateError(CreateMessage(path, errno));

    QByteArray temporary;
    int fd = -1;
    for (int attempt = 1; fd < 0; ++attempt) {
        temporary = target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == TemporaryNameAttempts))
            throw EFCreateError(CreateMessage(path, errno));
    }
    FileHandle file(fd);
    const auto fail = [&](int code) {
        if (file.Get() >= 0)
            file.Close();
        ::unlink(temporary.constData());
        throw EFCreateError(CreateMessage(path, code));
    };
    if (hadOld)
        (void)::fchmod(file.Get(), old.st_mode & 07777);

    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(file.Get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n == 0 || errno != EINTR)
            fail(n == 0 ? EIO : errno);
    }
    if (::fsync(file.Get()) != 0)
        fail(errno);
    if (!file.Close())
        fail(errno);
    if (::rename(temporary.constData(), target.constData()) != 0)
        fail(errno);
}

#endif

// Lines end at CR LF, LF or a lone CR.
QStringList SplitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\r') && text[i] != QLatin1Char('\n'))
            continue;
        lines.append(text.mid(start, i - start));
        if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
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
    return v < base ? v : -1;
}

} // namespace

IniFile::IniFile(QString path) : FFileName(std::move(path))
{
    if (const std::optional<QByteArray> bytes = ReadWholeFile(FFileName))
        SetBytes(*bytes);
}

void IniFile::SetBytes(const QByteArray& bytes)
{
    const QString text = DecodeUtf8(bytes);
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
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            const QStringView entry(line);
            current->Lines.push_back(Line{true, TrimControlsEnd(entry.left(eq), TrimSet::AllControls),
                                          TrimControlsStart(entry.mid(eq + 1), TrimSet::AllControls)});
        } else {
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
    return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

const IniFile::Line* IniFile::FindEntry(const Section& section, const QString& key)
{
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
    const std::optional<qint32> value = ParseInteger(ReadString(section, key, QString()));
    return value ? *value != 0 : def;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    Section* s = FindSection(section);
    if (!s)
        s = &FSections.emplace_back(Section{section, {}});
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
    ReplaceFile(FFileName, Bytes());
}

std::optional<qint32> IniFile::ParseInteger(const QString& text)
{
    int base = 10;
    bool negative = false;
    qsizetype at = 0;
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
        if (value > limit)
            return std::nullopt;
    }
    if (base == 16)
        return qint32(quint32(value));
    return qint32(negative ? -qint64(value) : qint64(value));
}
