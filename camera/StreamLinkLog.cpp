/*
 * Turns what the worker tells about its connection into events. Two flags steer it: one says
 * whether a failure came before or after the connection was made, the other whether an end is
 * still worth an event. Each event goes through Add, which queues it under the mutex for Take and
 * then calls the listener.
 */
#include "camera/StreamLinkLog.h"

#include "platform/core/ByteTransport.h"

#include <iterator>
#include <utility>

namespace {

// A status line without its protocol version: "404 Not Found" of "HTTP/1.1 404 Not Found".
QString StatusOf(const QString& statusLine)
{
    const QString line = statusLine.trimmed();
    const qsizetype blank = line.indexOf(u' ');
    // A line without a blank is returned whole.
    return blank < 0 ? line : line.mid(blank + 1).trimmed();
}

} // namespace

void StreamLinkLog::AttemptStarts()
{
    // Left set from an earlier attempt, it would turn a failed connect into a dropped exchange.
    FExchanging = false;
}

void StreamLinkLog::AttemptFailed(const QString& why, const std::optional<ConnectFailure>& failure)
{
    if (FExchanging)
        Add(StreamLinkEvent::Kind::Dropped, QStringLiteral("the request failed: ") + why);
    else
        Add(StreamLinkEvent::Kind::ConnectFailed, why, failure.value_or(ConnectFailure{}));
}

void StreamLinkLog::AttemptFailed(const std::exception_ptr& failure)
{
    // Needs a non-null pointer, since rethrowing a null one is undefined. Only the line client's
    // error brings a ConnectFailure along.
    try {
        std::rethrow_exception(failure);
    } catch (const ELineClientError& error) {
        AttemptFailed(error.Message(), error.Failure());
    } catch (const Exception& error) {
        AttemptFailed(error.Message());
    } catch (const std::exception& error) {
        AttemptFailed(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        AttemptFailed(QStringLiteral("an unknown failure"));
    }
}

void StreamLinkLog::CredentialsRefused(const QString& statusLine)
{
    Add(StreamLinkEvent::Kind::CredentialsRefused, QStringLiteral("the server refused the credentials: ") + statusLine, {},
        StatusOf(statusLine));
}

void StreamLinkLog::ErrorStatus(const QString& statusLine)
{
    Add(StreamLinkEvent::Kind::ErrorStatus, QStringLiteral("the server answered: ") + statusLine, {}, StatusOf(statusLine));
}

void StreamLinkLog::FoundClosed()
{
    // Clearing the flag here lets one open connection give one closing event: a later FoundClosed
    // or Dropped adds nothing until AttemptEnded(true).
    if (std::exchange(FOpen, false))
        Add(StreamLinkEvent::Kind::ServerClosed, QStringLiteral("the server closed the connection"));
}

void StreamLinkLog::Dropped(const QString& why)
{
    if (std::exchange(FOpen, false))
        Add(StreamLinkEvent::Kind::Dropped, why);
}

std::vector<StreamLinkEvent> StreamLinkLog::Take()
{
    std::lock_guard lock(FMutex);
    std::vector<StreamLinkEvent> events(std::make_move_iterator(FEvents.begin()), std::make_move_iterator(FEvents.end()));
    FEvents.clear();
    return events;
}

void StreamLinkLog::Add(StreamLinkEvent::Kind what, const QString& text, const ConnectFailure& failure,
                        const QString& status)
{
    const StreamLinkEvent event{what, text, std::chrono::steady_clock::now(), failure, status};
    {
        std::lock_guard lock(FMutex);
        FEvents.push_back(event);
        // The 65th untaken event pushes out the oldest.
        if (FEvents.size() > MaxEvents)
            FEvents.pop_front();
    }
    // Called with the mutex released, so a listener may call Take without a deadlock.
    if (OnEvent)
        OnEvent(event);
}
