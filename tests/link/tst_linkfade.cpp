// The link at the edge of range: a hand drags the throttle while every packet of the link is
// lost for a while (iptables in a network namespace of the test's own), while the car's program
// dies and comes back, or against a peer that is not a car. A receiver logs every record with its
// arrival time. For each fault: no record arrives after the hand has moved on from it by more
// than RecordFreshness, the car ends up holding the stop once the hand has let go, and at most
// one box is shown per outage.
//
// Packet loss needs root: the test runs itself again under `unshare -n` and skips, saying why,
// where it cannot.
#include "link/LinkOutage.h"
#include "link/TRCSocket.h"
#include "tests/shared/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <map>
#include <optional>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const char* const NamespaceMark = "DROVIK_LINKFADE_NAMESPACE";
QString SkipReason; // set in main() when packets cannot be dropped here

bool Run(const QString& program, const QStringList& arguments)
{
    return QProcess::execute(program, arguments) == 0;
}

// Every packet to or from the port is dropped (true) or passes again (false), on arrival: the
// sender's system has sent it, as over a radio link that fades (a packet dropped on its way out
// would count as never sent).
bool DropPackets(std::uint16_t port, bool drop)
{
    const QString action = drop ? QStringLiteral("-A") : QStringLiteral("-D");
    const QString p = QString::number(port);
    return Run(QStringLiteral("iptables"), {action, "INPUT", "-i", "lo", "-p", "tcp", "--dport", p, "-j", "DROP"}) &&
           Run(QStringLiteral("iptables"), {action, "INPUT", "-i", "lo", "-p", "tcp", "--sport", p, "-j", "DROP"});
}

// New connections to the port are refused (true), as while the car's program is dead.
bool RefuseConnections(std::uint16_t port, bool refuse)
{
    const QString action = refuse ? QStringLiteral("-A") : QStringLiteral("-D");
    return Run(QStringLiteral("iptables"), {action, "INPUT", "-p", "tcp", "--dport", QString::number(port), "--syn",
                                            "-j", "REJECT", "--reject-with", "tcp-reset"});
}

// The car's command port: accepts one connection after another on its own thread and logs each
// whole record with the moment it was read.
class CarLog {
public:
    enum class Peer { Car, ClosesAtOnce, NeverReads };

    explicit CarLog(Peer peer) : FPeer(peer), FPort(peer == Peer::NeverReads ? 4096 : 0)
    {
        FPort.Listen(8);
        FThread = std::thread([this] { Serve(); });
    }
    ~CarLog()
    {
        FStop = true;
        FThread.join();
    }
    std::uint16_t Port() const { return FPort.Port(); }

    struct Arrival {
        PackRec Record;
        Clock::time_point At;
    };
    std::vector<Arrival> Arrivals() const
    {
        std::lock_guard lock(FMutex);
        return FArrivals;
    }
    // The car's program dies: its connection ends with a reset.
    void Kill() { FKill = true; }

private:
    void Serve()
    {
        while (!FStop) {
            SocketHandle connection = FPort.Accept(20ms);
            if (!connection.IsOpen())
                continue;
            if (FPeer == Peer::ClosesAtOnce)
                continue; // closed as it goes out of scope
            QByteArray bytes;
            while (!FStop && !FKill) {
                if (FPeer == Peer::NeverReads) {
                    std::this_thread::sleep_for(20ms);
                    continue;
                }
                // A connection whose end was lost in the fade stays open here: a newer one takes
                // its place.
                if (SocketHandle newer = FPort.Accept(0ms); newer.IsOpen()) {
                    connection = std::move(newer);
                    bytes.clear();
                }
                if (ReadSome(connection, bytes, 20ms) == ReadResult::Closed)
                    break;
                const auto now = Clock::now();
                std::lock_guard lock(FMutex);
                while (bytes.size() >= qsizetype(PackRecSize)) {
                    FArrivals.push_back({DecodePackRec(reinterpret_cast<const std::uint8_t*>(bytes.constData())), now});
                    bytes.remove(0, qsizetype(PackRecSize));
                }
            }
            if (FKill.exchange(false))
                NativeSocket::CloseAbortively(connection);
        }
    }

    const Peer FPeer;
    LoopbackPort FPort;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FKill{false};
    mutable std::mutex FMutex;
    std::vector<Arrival> FArrivals;
    std::thread FThread;
};

// A hand on the throttle stick, as the window drives the link: the press is a hand's request,
// the drag's records follow every 10 ms and the release by themselves. Each state the hand
// makes is new (a drag never stands still), so each record tells which moment it stands for.
class Hand {
public:
    Hand(TRCSocket& link, LinkOutage& outage) : FLink(link), FOutage(outage)
    {
        FOutage.CurrentState = [this] { return FState; };
        FOutage.Tell = [this](const QString& message) { Boxes << message; };
        FTick.setInterval(10);
        FTick.callOnTimeout([this] {
            Make(Next());
            FOutage.Send(FLink, FState, int(PackRecSize), SendIntent::Routine);
        });
    }
    void Press()
    {
        Make(Next());
        FOutage.Send(FLink, FState, int(PackRecSize), SendIntent::Deliberate);
        FTick.start();
    }
    void Release()
    {
        FTick.stop();
        Make(PackRec{});
        FState.mode = ModeMove;
        FOutage.Send(FLink, FState, int(PackRecSize), SendIntent::Routine);
    }
    // How long after the hand moved on from it the record arrived (zero for the state the hand
    // is still in).
    Clock::duration Staleness(const CarLog::Arrival& arrival) const
    {
        const auto made = FSuperseded.find({arrival.Record.X, arrival.Record.Y});
        if (made == FSuperseded.end() || arrival.At <= made->second)
            return Clock::duration::zero();
        return arrival.At - made->second;
    }
    bool IsStop(const PackRec& record) const { return record.X == 0 && record.Y == 0; }

    QStringList Boxes;

private:
    PackRec Next()
    {
        ++FCount;
        PackRec rec;
        rec.mode = ModeMove;
        rec.X = 1 + FCount % 100;
        rec.Y = 1 + (FCount / 100) % 100;
        return rec;
    }
    void Make(const PackRec& state)
    {
        FSuperseded[{FState.X, FState.Y}] = Clock::now();
        FState = state;
        FSuperseded.erase({FState.X, FState.Y});
    }

    TRCSocket& FLink;
    LinkOutage& FOutage;
    QTimer FTick;
    PackRec FState{};
    int FCount = 0;
    std::map<std::pair<int, int>, Clock::time_point> FSuperseded;
};

enum class Fault { Loss, CarKilled, ClosesAtOnce, NeverReads };

} // namespace

class tst_LinkFade : public QObject {
    Q_OBJECT
private slots:
    void init();
    void fault_data();
    void fault();
    void longLoss_data();
    void longLoss();

private:
    void Drive(Fault fault, std::chrono::milliseconds length, std::chrono::milliseconds releaseAfter);
};

void tst_LinkFade::init()
{
    if (!SkipReason.isEmpty())
        QSKIP(qPrintable(SkipReason));
}

void tst_LinkFade::fault_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("lengthMs");       // how long the fault lasts
    QTest::addColumn<int>("releaseAfterMs"); // when the hand lets go, from the fault's start
    // The hand lets go 1 s after the end when it is still pressing then.
    QTest::newRow("1 s loss, hand pressing at its end") << int(Fault::Loss) << 1000 << 2000;
    QTest::newRow("5 s loss, hand pressing at its end") << int(Fault::Loss) << 5000 << 6000;
    QTest::newRow("5 s loss, let go during it") << int(Fault::Loss) << 5000 << 2000;
    QTest::newRow("car killed mid-drag, back after 3 s") << int(Fault::CarKilled) << 3000 << 1000;
    QTest::newRow("peer that closes at once") << int(Fault::ClosesAtOnce) << 3000 << 3000;
    QTest::newRow("peer that never reads") << int(Fault::NeverReads) << 5000 << 5000;
}

void tst_LinkFade::fault()
{
    QFETCH(int, fault);
    QFETCH(int, lengthMs);
    QFETCH(int, releaseAfterMs);
    Drive(Fault(fault), std::chrono::milliseconds(lengthMs), std::chrono::milliseconds(releaseAfterMs));
}

void tst_LinkFade::longLoss_data()
{
    QTest::addColumn<int>("releaseAfterMs");
    QTest::newRow("30 s loss, let go during it") << 10000;
}

void tst_LinkFade::longLoss()
{
    if (qEnvironmentVariableIsEmpty("DROVIK_LINKFADE_LONG"))
        QSKIP("the long fade runs as its own ctest entry, tst_linkfade_long");
    QFETCH(int, releaseAfterMs);
    Drive(Fault::Loss, 30s, std::chrono::milliseconds(releaseAfterMs));
}

void tst_LinkFade::Drive(Fault fault, std::chrono::milliseconds length, std::chrono::milliseconds releaseAfter)
{
    const CarLog::Peer peer = fault == Fault::ClosesAtOnce ? CarLog::Peer::ClosesAtOnce
                              : fault == Fault::NeverReads ? CarLog::Peer::NeverReads
                                                           : CarLog::Peer::Car;
    CarLog car(peer);
    TRCSocket link;
    link.ip = QStringLiteral("127.0.0.1");
    link.port = car.Port();
    LinkOutage outage;
    Hand hand(link, outage);

    hand.Press();
    QTest::qWait(500); // a drag that reaches the car
    const auto start = Clock::now();
    if (fault == Fault::Loss)
        QVERIFY(DropPackets(car.Port(), true));
    if (fault == Fault::CarKilled) {
        QVERIFY(RefuseConnections(car.Port(), true));
        car.Kill();
    }
    bool faulty = true;
    bool pressing = true;
    Clock::time_point flowing{};
    const auto end = [&] {
        if (fault == Fault::Loss)
            QVERIFY(DropPackets(car.Port(), false));
        if (fault == Fault::CarKilled)
            QVERIFY(RefuseConnections(car.Port(), false));
        faulty = false;
        flowing = Clock::now();
    };
    // The drag goes on through the fault; the hand lets go at its time.
    const auto releaseAt = start + releaseAfter;
    const auto endAt = start + length;
    while (faulty || pressing) {
        if (pressing && Clock::now() >= releaseAt) {
            hand.Release();
            pressing = false;
        }
        if (faulty && Clock::now() >= endAt)
            end();
        QTest::qWait(5);
    }
    const qsizetype boxesDuring = hand.Boxes.size();

    // The car ends up with the stop, soon after packets flow again.
    const bool carsPeer = fault == Fault::Loss || fault == Fault::CarKilled;
    if (carsPeer) {
        const auto holdsStop = [&] { return !car.Arrivals().empty() && hand.IsStop(car.Arrivals().back().Record); };
        if (!QTest::qWaitFor(holdsStop, 5000)) {
            const auto all = car.Arrivals();
            QFAIL(qPrintable(QStringLiteral("the car does not hold the stop: %1 records, the last X %2 Y %3; link %4%5, "
                                            "outage %6; boxes: %7")
                                 .arg(all.size())
                                 .arg(all.empty() ? -1 : all.back().Record.X)
                                 .arg(all.empty() ? -1 : all.back().Record.Y)
                                 .arg(link.Connected ? "open" : "closed", link.Connecting() ? ", connecting" : "",
                                      outage.Down() ? "down" : "over", hand.Boxes.join(" | "))));
        }
        const auto stops = car.Arrivals();
        const auto stopAt = std::find_if(stops.begin(), stops.end(), [&](const CarLog::Arrival& a) {
                                return hand.IsStop(a.Record) && a.At >= flowing;
                            });
        const auto last = stopAt != stops.end() ? stopAt->At : stops.back().At;
        qInfo("stop at the car %lld ms after packets flowed again (released %lld ms after the fault began)",
              qint64(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(last, flowing) - flowing).count()),
              qint64(releaseAfter.count()));
    }

    Clock::duration oldest{};
    for (const CarLog::Arrival& arrival : car.Arrivals())
        oldest = std::max(oldest, hand.Staleness(arrival));
    const auto oldestMs = std::chrono::duration_cast<std::chrono::milliseconds>(oldest).count();
    qInfo("oldest record at the car: %lld ms after the hand moved on; %lld records; boxes: %lld",
          qint64(oldestMs), qint64(car.Arrivals().size()), qint64(hand.Boxes.size()));
    QVERIFY2(oldest <= RecordFreshness, qPrintable(QStringLiteral("a record %1 ms stale reached the car").arg(oldestMs)));
    QVERIFY2(hand.Boxes.size() <= 1, qPrintable(hand.Boxes.join(QStringLiteral(" | "))));
    if (!carsPeer)
        QCOMPARE(boxesDuring, qsizetype(1)); // not a car: told, once
    if (fault == Fault::Loss && length < LinkConnectTimeout)
        QVERIFY2(hand.Boxes.isEmpty(), "a fade shorter than a connect's bound is not told");
}

int main(int argc, char** argv)
{
    // A namespace of its own, so the rules the test sets touch no other program's traffic.
    if (qEnvironmentVariableIsEmpty(NamespaceMark)) {
        std::optional<QCoreApplication> probe(std::in_place, argc, argv);
        const QString setUp = QStringLiteral("ip link set lo up && iptables -L OUTPUT -n >/dev/null");
        if (QProcess::execute(QStringLiteral("unshare"), {"-n", "sh", "-c", setUp + " 2>/dev/null"}) == 0) {
            QStringList args = probe->arguments();
            const QString self = args.takeFirst();
            qputenv(NamespaceMark, "1");
            return QProcess::execute(QStringLiteral("unshare"),
                                     QStringList{"-n", "sh", "-c", setUp + " && exec \"$0\" \"$@\"", self} + args);
        }
        SkipReason = QStringLiteral("dropping packets needs root, unshare -n and iptables (scripts/deps.sh installs "
                                    "iptables; the test command runs as root)");
    }
    QCoreApplication app(argc, argv);
    tst_LinkFade test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linkfade.moc"
