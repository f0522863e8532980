// The file calls of Windows.
#include "platform/core/NativeFile.h"

#include "platform/core/Exception.h"
#include "platform/core/NativeFile_p.h"
#include "platform/core/Windows_p.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <string>
#include <utility>

namespace NativeFile {

namespace {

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

} // namespace

std::optional<QByteArray> ReadWhole(const QString& path)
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

// An existing file is replaced by the system's replace call (a rename over an existing file
// fails on Windows), which also keeps its attributes and access rights, as the POSIX files keep
// the mode; a new one is moved in.
void Replace(const QString& path, const QByteArray& bytes)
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
        temporary = TemporaryName(QString::fromStdWString(target)).toStdWString();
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

} // namespace NativeFile
