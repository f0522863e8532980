// The decoder front: starting at once, the deferred restart while an old worker ends, a
// cancelled restart, the mapping of state codes, a URL that fails, and the lifetime of a decoder
// that its holder lets go of.
#include "camera/MJPEGDecoderThread.h"
#include "camera/MJPEGDecoderUnit.h"
#include "camera/StreamWorkerList.h"
#include "platform/core/Exception.h"
#include "tests/shared/StreamServer.h"

#include <QTest>

namespace {

// A camera that answers with a stream head and then stays silent.
StreamServer::Script SilentCamera()
{
    return [](ServerConnection& c) {
        if (c.ReadHead().isEmpty())
            return;
        c.Send(StreamHead());
        c.Wait(20s);
    };
}

} // namespace

class tst_MJPEGDecoderUnit : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void connectStartsAtOnce();
    void restartWaitsForOldWorker();
    void disconnectCancelsPendingRestart();
    void stateCodes_data();
    void stateCodes();
    void lateEndOfOldWorkerKeepsCurrent();
    void badPortReleasesWorker();
    void releasedDecoderLivesUntilWorkerEnds();
    void idleAfterWorkerEndsByItself();
};

void tst_MJPEGDecoderUnit::cleanup()
{
    QTRY_COMPARE_WITH_TIMEOUT(LiveStreamWorkers(), 0, 6000);
}

void tst_MJPEGDecoderUnit::connectStartsAtOnce()
{
    StreamServer server(SilentCamera());
    const auto decoder = TMJPEGDecoder::Create();
    int connected = 0;
    decoder->OnConnected = [&](QObject* sender) {
        QCOMPARE(sender, decoder.get());
        ++connected;
    };
    decoder->Connect(server.Url(), QString(), QString());
    QVERIFY(decoder->Thread());
    QVERIFY(!decoder->Connecting());
    QVERIFY(!decoder->RestartTimerEnabled());
    QTRY_COMPARE(connected, 1); // OnConnected after the stream head
    decoder->Disconnect();
    QTRY_VERIFY2(!decoder->Thread(), "the worker's end emptied Thread");
}

void tst_MJPEGDecoderUnit::restartWaitsForOldWorker()
{
    StreamServer first(SilentCamera()), second(SilentCamera()), third(SilentCamera());
    const auto decoder = TMJPEGDecoder::Create();
    decoder->Connect(first.Url(), QString(), QString());
    QTRY_COMPARE(first.Requests().size(), 1);
    const auto oldWorker = decoder->Thread();

    // Two calls in a row while the old worker is still running: one restart, with the last URL.
    decoder->Connect(second.Url(), QString(), QString());
    decoder->Connect(third.Url(), QString(), QString());
    QVERIFY(decoder->Connecting());
    QVERIFY(decoder->RestartTimerEnabled());
    QVERIFY(decoder->Thread() == oldWorker);

    QTRY_COMPARE_WITH_TIMEOUT(third.Connections(), 1, 4000); // the new worker reached the last URL
    QVERIFY(decoder->Thread() != oldWorker);
    QVERIFY(oldWorker->Finished());
    QVERIFY(!decoder->Connecting());
    QTRY_VERIFY2_WITH_TIMEOUT(!decoder->RestartTimerEnabled(), "the timer switched itself off", 3000);
    QCOMPARE(second.Connections(), 0);
    QCOMPARE(LiveStreamWorkers(), 1);
    decoder->Disconnect();
}

void tst_MJPEGDecoderUnit::disconnectCancelsPendingRestart()
{
    StreamServer first(SilentCamera()), second(SilentCamera());
    const auto decoder = TMJPEGDecoder::Create();
    decoder->Connect(first.Url(), QString(), QString());
    QTRY_COMPARE(first.Requests().size(), 1);
    decoder->Connect(second.Url(), QString(), QString());
    QVERIFY(decoder->Connecting());
    decoder->Disconnect();
    QVERIFY(!decoder->Connecting());
    // The tick that would have started the new worker switches the timer off instead.
    QTRY_VERIFY2_WITH_TIMEOUT(!decoder->RestartTimerEnabled(), "the timer switched itself off", 3000);
    QTRY_VERIFY2(!decoder->Thread(), "the old worker ended and no new one took its place");
    QCOMPARE(second.Connections(), 0);
}

void tst_MJPEGDecoderUnit::stateCodes_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("event");
    QTest::newRow("0 disconnected") << 0 << "disconnected";
    QTest::newRow("1 connected") << 1 << "connected";
    QTest::newRow("2 time-out") << 2 << "timeout";
    QTest::newRow("3 nothing") << 3 << "";
    QTest::newRow("-1 nothing") << -1 << "";
}

void tst_MJPEGDecoderUnit::stateCodes()
{
    QFETCH(int, state);
    QFETCH(QString, event);
    const auto decoder = TMJPEGDecoder::Create();
    QStringList events;
    decoder->OnDisconnected = [&](QObject*) { events << "disconnected"; };
    decoder->OnConnected = [&](QObject*) { events << "connected"; };
    decoder->OnTimeOut = [&](QObject*) { events << "timeout"; };
    decoder->ThreadState(state);
    QCOMPARE(events, event.isEmpty() ? QStringList() : QStringList{event});
}

void tst_MJPEGDecoderUnit::lateEndOfOldWorkerKeepsCurrent()
{
    StreamServer server(SilentCamera());
    const auto decoder = TMJPEGDecoder::Create();
    decoder->Connect(server.Url(), QString(), QString());
    const auto current = decoder->Thread();
    // An old worker that had finished when the new one started reports its end only now.
    TMJPEGDecoderThread old(nullptr, nullptr, nullptr);
    decoder->ThreadTerminate(&old);
    QVERIFY2(decoder->Thread() == current, "the current worker is still the decoder's to stop");
    decoder->Disconnect();
    QTRY_VERIFY2(!decoder->Thread(), "the current worker's end emptied Thread");
}

void tst_MJPEGDecoderUnit::badPortReleasesWorker()
{
    StreamServer server(SilentCamera());
    const auto decoder = TMJPEGDecoder::Create();
    // An address field holding "host:port" puts a second port behind the first.
    QVERIFY_THROWS_EXCEPTION(EConvertError, decoder->Connect(QStringLiteral("http://127.0.0.1:1:7777"), QString(), QString()));
    QVERIFY(!decoder->Thread());
    QCOMPARE(LiveStreamWorkers(), 0);
    // The next Connect starts at once instead of waiting for a worker that never ran.
    decoder->Connect(server.Url(), QString(), QString());
    QVERIFY(!decoder->Connecting());
    QTRY_COMPARE(server.Connections(), 1); // the retry connected
    decoder->Disconnect();
}

void tst_MJPEGDecoderUnit::releasedDecoderLivesUntilWorkerEnds()
{
    StreamServer server(SilentCamera());
    auto decoder = TMJPEGDecoder::Create();
    bool disconnected = false;
    decoder->OnDisconnected = [&](QObject*) { disconnected = true; };
    decoder->Connect(server.Url(), QString(), QString());
    QTRY_COMPARE(server.Requests().size(), 1);
    const std::weak_ptr<TMJPEGDecoder> watch = decoder;
    decoder->Disconnect();
    decoder.reset(); // the holder lets go at once; the UI thread does not wait
    QVERIFY2(!watch.expired(), "the worker still holds its decoder");
    QTRY_VERIFY2(watch.expired(), "released once the worker ended");
    QVERIFY2(disconnected, "the worker's last report reached the decoder before its release");
}

void tst_MJPEGDecoderUnit::idleAfterWorkerEndsByItself()
{
    // The peer closes after the head; the error handler fails, which ends the worker.
    StreamServer server([](ServerConnection& c) {
        if (!c.ReadHead().isEmpty() && c.Send(StreamHead()))
            c.Wait(300ms); // then close while the worker waits for a line
    });
    const auto decoder = TMJPEGDecoder::Create();
    QStringList errors;
    decoder->OnError = [&](QObject*, const QString& msg) {
        errors << msg;
        if (msg == QStringLiteral("MJPEG-Decoder header exception"))
            throw Exception(QStringLiteral("handler failed"));
    };
    decoder->Connect(server.Url(), QString(), QString());
    QTRY_VERIFY2(errors.size() == 2 && !decoder->Thread(), qPrintable(errors.join(u'|')));
    QCOMPARE(errors.last(), QStringLiteral("MJPEG-Decoder thread exception"));
    // Nothing pending and no timer running: no tick can start another worker.
    QVERIFY(!decoder->Connecting());
    QVERIFY(!decoder->RestartTimerEnabled());
    QCOMPARE(server.Connections(), 1);
}

QTEST_GUILESS_MAIN(tst_MJPEGDecoderUnit)
#include "tst_mjpegdecoderunit.moc"
