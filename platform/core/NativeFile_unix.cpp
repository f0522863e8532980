// The file calls of POSIX systems.
#include "platform/core/NativeFile.h"

#include "platform/core/Exception.h"
#include "platform/core/NativeFile_p.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace NativeFile {

namespace {

// Owns one descriptor for as long as its scope lasts, so a throw in ReadWhole or Replace cannot
// leak it. A negative number means that nothing is held, and the destructor then closes nothing.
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

} // namespace

std::optional<QByteArray> ReadWhole(const QString& path)
{
    const FileHandle file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        const int code = errno;
        // ENOTDIR says that something in the middle of the path is not a directory, so no file can
        // be there either.
        if (code == ENOENT || code == ENOTDIR)
            return std::nullopt;
        throw EFOpenError(OpenMessage(path, code));
    }
    QByteArray bytes;
    char buffer[8192];
    // Reads until a read gives 0 instead of relying on a size asked for beforehand; a read that a
    // signal broke off (EINTR) is made again.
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

void Replace(const QString& path, const QByteArray& bytes)
{
    // Through a symbolic link the file it points to is replaced, and the link stays.
    const QFileInfo info(path);
    const QString targetPath = info.isSymLink() ? info.symLinkTarget() : path;
    const QByteArray target = QFile::encodeName(targetPath);

    struct stat old {};
    const bool hadOld = ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
    // A file the user may not write stays as it is, as it would if it were written in place.
    if (hadOld && ::access(target.constData(), W_OK) != 0)
        throw EFCreateError(CreateMessage(path, errno));

    QByteArray temporary;
    int fd = -1;
    // O_EXCL makes the open fail with EEXIST rather than take over a file that is already there.
    // Only that error draws another name; a different one, or the last attempt, throws.
    for (int attempt = 1; fd < 0; ++attempt) {
        temporary = QFile::encodeName(TemporaryName(targetPath));
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == TemporaryNameAttempts))
            throw EFCreateError(CreateMessage(path, errno));
    }
    FileHandle file(fd);
    // Ends each failure from here on: the temporary file is removed and the exception thrown, so
    // it does not return. The code comes in as an argument because close and unlink may overwrite
    // errno.
    const auto fail = [&](int code) {
        if (file.Get() >= 0)
            file.Close();
        ::unlink(temporary.constData());
        throw EFCreateError(CreateMessage(path, code));
    };
    // The umask has cut the 0666 given to open, so the old file's bits are set explicitly; a file
    // new at this path keeps what the umask left.
    if (hadOld)
        (void)::fchmod(file.Get(), old.st_mode & 07777);

    // A write may take only a part: if 4096 of 10000 bytes went out, the next one starts at byte
    // 4096 with 5904 to go.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(file.Get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n == 0 || errno != EINTR)
            fail(n == 0 ? EIO : errno);
    }
    // Flushed before the rename, or a crash could leave the target's name on a file whose contents
    // never reached the disk.
    if (::fsync(file.Get()) != 0)
        fail(errno);
    if (!file.Close())
        fail(errno);
    if (::rename(temporary.constData(), target.constData()) != 0)
        fail(errno);
}

} // namespace NativeFile
