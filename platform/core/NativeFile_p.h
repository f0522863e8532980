#pragma once
// What both systems' file calls share: the failures' texts and the temporary file's name.
#include <QByteArray>
#include <QString>

namespace NativeFile {

// A temporary name already taken is tried again with another, this many times in all.
constexpr int TemporaryNameAttempts = 16;

// "Cannot open file "<path>". <the system's text for code>".
QString OpenMessage(const QString& path, int code);
// "Cannot create file "<path>". <the system's text for code>".
QString CreateMessage(const QString& path, int code);
// A name for a new file beside target: target, a random part and ".tmp".
QString TemporaryName(const QString& target);

} // namespace NativeFile
