/*
 * Counts what the running process holds by reading Linux's /proc/self afresh at each call.
 */
#include "tests/shared/ProcessFigures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

qint64 ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line "VmRSS:   12345 kB" gives 12345.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

int OpenDescriptors()
{
    // System is needed for descriptors that lead to sockets and pipes, whose links name no
    // existing file.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

int OwnThreads()
{
    const QString tasks = QStringLiteral("/proc/self/task");
    int count = 0;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks + u'/' + task + QStringLiteral("/comm"));
        // A thread that ended since the listing has no readable name and is still counted.
        if (!name.open(QIODevice::ReadOnly) || name.readAll().trimmed() != "Thread (pooled)")
            ++count;
    }
    return count;
}
