#include "platform/core/NativeFile_p.h"

#include "platform/core/SystemError.h"

#include <QDir>
#include <QRandomGenerator>

namespace NativeFile {

namespace {

// The path as the error messages show it: absolute, in the platform's notation.
QString FullPath(const QString& path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

} // namespace

QString OpenMessage(const QString& path, int code)
{
    return QStringLiteral("Cannot open file \"%1\". %2").arg(FullPath(path), SystemErrorText(code));
}

QString CreateMessage(const QString& path, int code)
{
    return QStringLiteral("Cannot create file \"%1\". %2").arg(FullPath(path), SystemErrorText(code));
}

QString TemporaryName(const QString& target)
{
    return target + u'.' + QString::number(QRandomGenerator::global()->generate(), 36) + QStringLiteral(".tmp");
}

} // namespace NativeFile
