#include "camera/StreamLinkLog.h"

#include <iterator>
#include <utility>

void StreamLinkLog::AttemptStarts()
{
    FExchanging = false;
}

void StreamLinkLog::AttemptFailed(const QString& why)
{
    if (FExchanging)
        Add(StreamLinkEvent::Kind::Dropped, QStringLiteral("the request failed: ") + why);
    else
        Add(StreamLinkEvent::Kind::ConnectFailed, why);
}

void StreamLinkLog::CredentialsRefused(const QString& statusLine)
{
    Add(StreamLinkEvent::Kind::CredentialsRefused, QStringLiteral("the server refused the credentials: ") + statusLine);
}

void StreamLinkLog::ErrorStatus(const QString& statusLine)
{
    Add(StreamLinkEvent::Kind::ErrorStatus, QStringLiteral("the server answered: ") + statusLine);
}

void StreamLinkLog::FoundClosed()
{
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

void StreamLinkLog::Add(StreamLinkEvent::Kind what, const QString& text)
{
    std::lock_guard lock(FMutex);
    FEvents.push_back({what, text, std::chrono::steady_clock::now()});
    if (FEvents.size() > MaxEvents)
        FEvents.pop_front();
}
