#include "link/LinkOutage.h"

#include "platform/core/ErrorReport.h"

#include <algorithm>

LinkOutage::LinkOutage()
{
    FRetry.setSingleShot(true);
    FRetry.callOnTimeout(&FAnchor, [this] { RunGuarded([this] { Retry(); }); });
}

LinkOutage::~LinkOutage()
{
    if (FLink) {
        FLink->OnConnected = nullptr;
        FLink->OnFailure = nullptr;
        FLink->CurrentState = nullptr;
    }
}

void LinkOutage::Attach(TRCSocket& link)
{
    if (FLink == &link)
        return;
    FLink = &link;
    link.OnConnected = [this] { Connected(); };
    link.OnFailure = [this](const LinkFailure& failure) { Failed(failure); };
    if (CurrentState)
        link.CurrentState = CurrentState;
}

template <class Attempt>
void LinkOutage::Ask(Attempt&& attempt)
{
    FAsked = true;
    try {
        attempt();
    } catch (...) {
        // It could not even begin: the caller's handler tells it.
        FAsked = false;
        FOnConnected = nullptr;
        FWhenConnected = nullptr;
        Begin();
        FTold = true;
        ScheduleRetry();
        throw;
    }
}

void LinkOutage::Send(TRCSocket& link, const PackRec& record, int len, SendIntent intent)
{
    Attach(link);
    if (FDown && intent == SendIntent::Routine)
        return;
    FLastSent = record;
    if (link.Connected) {
        link.Send(record, len);
        return;
    }
    // A connect begins (or one under way is asked for now): a hand waits for its answer, and
    // a first record after a quiet end of the last connection is told alike.
    const bool anew = FDown && link.Connecting() && !FAsked;
    if (!anew && link.Connecting()) {
        link.Send(record, len);
        return;
    }
    FRetry.stop();
    Ask([&] {
        if (anew)
            link.Open(LinkConnectTimeout, true);
        link.Send(record, len);
    });
}

void LinkOutage::Open(TRCSocket& link, std::function<void()> onConnected)
{
    Attach(link);
    if (link.Connected && !link.FClientSocket.PeerClosed()) {
        if (onConnected)
            onConnected();
        return;
    }
    FRetry.stop();
    FOnConnected = std::move(onConnected);
    Ask([&] { link.Open(LinkConnectTimeout, link.Connecting() && !FAsked); });
}

void LinkOutage::WhenConnected(std::function<void()> then)
{
    if (FLink && FLink->Connecting())
        FWhenConnected = std::move(then);
    else if (then)
        then();
}

void LinkOutage::Forget()
{
    FWhenConnected = nullptr;
    FRetry.stop();
    FDown = false;
    FTold = false;
    FAsked = false;
    FNotACar = false;
    FOnConnected = nullptr;
}

void LinkOutage::Connected()
{
    FRetry.stop();
    FDown = false;
    FTold = false;
    FNotACar = false;
    if (auto onConnected = std::exchange(FOnConnected, nullptr))
        onConnected();
    if (auto then = std::exchange(FWhenConnected, nullptr))
        then();
}

void LinkOutage::Failed(const LinkFailure& failure)
{
    const bool asked = std::exchange(FAsked, false);
    FWhenConnected = nullptr;
    bool tell = false;
    switch (failure.What) {
    case LinkFailure::Kind::Unanswered:
    case LinkFailure::Kind::Refused:
        FOnConnected = nullptr;
        Begin();
        // A hand's request gets its answer; a quiet try tells an answer that is no, or the
        // outage once it has lasted as long as a hand would have waited.
        tell = asked || (!FTold && (failure.What == LinkFailure::Kind::Refused || Clock::now() - FSince >= LinkConnectTimeout));
        break;
    case LinkFailure::Kind::Lost:
        // Records taken back, reset, or ended by the car (it restarted): tried again at once,
        // quietly; told only if that does not get through. With the car holding the state
        // the sticks are in, nothing is owed it: the next record connects anew.
        if (!CarMayMove())
            return;
        Begin();
        FTriedAt = Clock::now() - LinkRetryInterval;
        break;
    case LinkFailure::Kind::NotACar:
        Begin();
        FNotACar = true;
        tell = asked || !FTold;
        break;
    }
    // The quiet tries are under way before the box opens: it holds this call until the
    // operator dismisses it, and the car must get the stop as soon as packets flow again,
    // not when someone comes back to the screen.
    ScheduleRetry();
    if (tell)
        TellNow(failure.Message);
}

void LinkOutage::Begin()
{
    if (FDown)
        return;
    FDown = true;
    FTold = false;
    FNotACar = false;
    FSince = Clock::now();
}

void LinkOutage::TellNow(const QString& message)
{
    // Before the box: while it is open, the event loop goes on and may fail again.
    FTold = true;
    if (Tell)
        Tell(message);
}

bool LinkOutage::CarMayMove() const
{
    return FLink && FLink->CarMayHoldOtherThan(CurrentState ? CurrentState() : FLastSent);
}

bool LinkOutage::QuietTryWanted() const
{
    // Down, with nothing under way, and the car perhaps left with a move the hand took back.
    return FDown && !FNotACar && FLink && !FLink->Connected && !FLink->Connecting() && CarMayMove();
}

void LinkOutage::ScheduleRetry()
{
    if (!QuietTryWanted())
        return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(FTriedAt + LinkRetryInterval - Clock::now());
    FRetry.start(int(std::max<std::chrono::milliseconds::rep>(0, wait.count())));
}

void LinkOutage::Retry()
{
    if (!QuietTryWanted())
        return;
    FTriedAt = Clock::now();
    try {
        FLink->Open(LinkRetryInterval);
    } catch (const ESocketError& e) {
        Failed({LinkFailure::Kind::Refused, e.Message()});
    }
}
