#pragma once
// The operating system's file calls for a small file read whole and replaced whole: one file per
// system, which the build chooses (NativeFile_unix.cpp, NativeFile_win.cpp). Failures carry the
// system's reason: "Cannot open file "<path>". <reason>" and "Cannot create file "<path>".
// <reason>", the path absolute and in the system's notation.
#include <QByteArray>
#include <QString>
#include <optional>

namespace NativeFile {

// The whole file, or nothing when there is no file at the path. Throws EFOpenError when the
// file exists but cannot be read.
std::optional<QByteArray> ReadWhole(const QString& path);

// Puts bytes in the file's place atomically: they go to a new file beside it, which is flushed
// to the disk and then renamed over the old one, so a failure at any point leaves the old file
// whole. The old file's access rights stay; through a symbolic link the file it points to is
// replaced and the link stays. A file the user may not write stays as it is. Throws
// EFCreateError, naming the given path.
void Replace(const QString& path, const QByteArray& bytes);

} // namespace NativeFile
