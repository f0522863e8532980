/*
 * Hands out callbacks that turn each report into one text event, passed through Add so that
 * recording comes before OnEvent. The callbacks point to the log, which must outlive them.
 */
#include "tests/shared/ReportLog.h"

void ReportLog::Add(const QString& event)
{
    Events.append(event);
    if (OnEvent)
        OnEvent(event);
}

TStreamProc ReportLog::FrameProc()
{
    return [this](pMStream Stream) {
        if (!Stream->isEmpty())
            Frames.append(*Stream);
        // An empty frame is recorded as "frame:0" though it is not kept in Frames.
        Add(QStringLiteral("frame:%1").arg(Stream->size()));
    };
}

TStateProc ReportLog::StateProc()
{
    return [this](int State) { Add(QStringLiteral("state:%1").arg(State)); };
}

TMessageProc ReportLog::MessageProc()
{
    return [this](bool Error, const QString& Msg) { Add((Error ? QStringLiteral("error:") : QStringLiteral("message:")) + Msg); };
}

QStringList ReportLog::From(const QString& from) const
{
    const qsizetype at = from.isEmpty() ? 0 : Events.indexOf(from);
    // An event that never came gives an empty list.
    return at < 0 ? QStringList() : Events.mid(at);
}
