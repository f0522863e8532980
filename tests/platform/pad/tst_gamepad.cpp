// The game pad on its own, with virtual pads of SDL's in this process: a pad plugged in later
// is taken, the sticks and presses are told only while active (a press made meanwhile is not
// told later), a press is told once however long it is held and a tap between two reads once,
// a pad that goes is told and the next one taken, and a pad with a descriptor is read when the
// descriptor wakes the loop, left unheard after a read until the pacing tick, and polled when
// its descriptor ends.
#include "platform/pad/GamePad.h"
#include "tests/shared/VirtualPad.h"

#include <QTest>
#include <vector>

namespace {
// What a GamePad told.
struct Told {
    explicit Told(GamePad& pad)
    {
        pad.OnMove = [this](const PadAxes& axes) { Moves.push_back(axes); };
        pad.OnButtonDown = [this](PadButton button) { Presses.push_back(button); };
        pad.OnRemoved = [this] { ++Removed; };
    }
    std::vector<PadAxes> Moves;
    std::vector<PadButton> Presses;
    int Removed = 0;
};
} // namespace

Q_DECLARE_METATYPE(SDL_GameControllerButton)
Q_DECLARE_METATYPE(PadButton)

class tst_GamePad : public QObject {
    Q_OBJECT
private slots:
    void takesAPadPluggedInWhileRunning();
    void toldOnlyWhileActive();
    void pressToldOncePerPress_data();
    void pressToldOncePerPress();
    void removedPadIsToldAndTheNextTaken();
    void tapBetweenTwoReadsIsToldOnce_data();
    void tapBetweenTwoReadsIsToldOnce();
    void wokenByItsDescriptor();
};

void tst_GamePad::takesAPadPluggedInWhileRunning()
{
    VirtualPad virtualPad;
    GamePad pad;
    Told told(pad);
    pad.SetActive(true);
    pad.Poll();
    QVERIFY(!pad.Attached());
    QVERIFY(told.Moves.empty());

    QVERIFY(virtualPad.Attach());
    virtualPad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -20000);
    virtualPad.SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    pad.Poll();
    QVERIFY(pad.Attached());
    QVERIFY(!told.Moves.empty());
    QVERIFY(told.Moves.back() == (PadAxes{0, -20000, 32767, 0}));
}

void tst_GamePad::toldOnlyWhileActive()
{
    VirtualPad virtualPad;
    QVERIFY(virtualPad.Attach());
    GamePad pad;
    Told told(pad);
    pad.SetActive(true);
    pad.Poll();
    QVERIFY(pad.Attached());
    pad.SetActive(false);
    told.Moves.clear();

    // Sticks moved and buttons pressed while another window is in front; the last press is
    // still waiting in SDL's queue when the window comes back.
    virtualPad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 12345);
    virtualPad.SetButton(SDL_CONTROLLER_BUTTON_A, true);
    pad.Poll();
    virtualPad.SetButton(SDL_CONTROLLER_BUTTON_A, false);
    pad.Poll();
    QVERIFY(told.Moves.empty());
    QVERIFY(told.Presses.empty());
    virtualPad.SetButton(SDL_CONTROLLER_BUTTON_B, true);

    pad.SetActive(true);
    pad.Poll();
    QVERIFY(told.Presses.empty());
    QVERIFY(!told.Moves.empty());
    QCOMPARE(told.Moves.back().LeftX, 12345);
}

void tst_GamePad::pressToldOncePerPress_data()
{
    QTest::addColumn<SDL_GameControllerButton>("button");
    QTest::addColumn<PadButton>("told");
    // SDL names the face buttons by place, as on a pad whose bottom button reads A.
    QTest::newRow("bottom") << SDL_CONTROLLER_BUTTON_A << PadButton::South;
    QTest::newRow("right") << SDL_CONTROLLER_BUTTON_B << PadButton::East;
    QTest::newRow("left") << SDL_CONTROLLER_BUTTON_X << PadButton::West;
    QTest::newRow("top") << SDL_CONTROLLER_BUTTON_Y << PadButton::North;
}

void tst_GamePad::pressToldOncePerPress()
{
    QFETCH(SDL_GameControllerButton, button);
    QFETCH(PadButton, told);

    VirtualPad virtualPad;
    QVERIFY(virtualPad.Attach());
    GamePad pad;
    Told t(pad);
    pad.SetActive(true);
    pad.Poll();
    virtualPad.SetButton(SDL_CONTROLLER_BUTTON_START, true); // not a face button
    pad.Poll();
    QVERIFY(t.Presses.empty());

    virtualPad.SetButton(button, true);
    for (int i = 0; i < 5; ++i) // held
        pad.Poll();
    QCOMPARE(t.Presses, std::vector<PadButton>({told}));
    virtualPad.SetButton(button, false);
    pad.Poll();
    virtualPad.SetButton(button, true);
    pad.Poll();
    QCOMPARE(t.Presses, std::vector<PadButton>({told, told}));
}

void tst_GamePad::removedPadIsToldAndTheNextTaken()
{
    VirtualPad first;
    VirtualPad second;
    QVERIFY(first.Attach());
    GamePad pad;
    Told told(pad);
    pad.SetActive(true);
    pad.Poll();
    QVERIFY(pad.Attached());
    QVERIFY(second.Attach());
    second.SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, -30000);
    pad.Poll();
    QCOMPARE(told.Moves.back().RightX, 0); // the first pad drives

    first.Detach();
    pad.Poll();
    QCOMPARE(told.Removed, 1);
    QVERIFY(pad.Attached());
    QCOMPARE(told.Moves.back().RightX, -30000);

    second.Detach();
    pad.Poll();
    QCOMPARE(told.Removed, 2);
    QVERIFY(!pad.Attached());
    told.Moves.clear();
    pad.Poll();
    QVERIFY(told.Moves.empty());
}

void tst_GamePad::tapBetweenTwoReadsIsToldOnce_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("told");
    QTest::newRow("active") << true << 1;
    QTest::newRow("inactive: not told, then or later") << false << 0;
}

void tst_GamePad::tapBetweenTwoReadsIsToldOnce()
{
    QFETCH(bool, active);
    QFETCH(int, told);

    VirtualPad virtualPad;
    QVERIFY(virtualPad.Attach());
    GamePad pad;
    Told t(pad);
    pad.SetActive(true);
    pad.Poll();
    pad.SetActive(active);
    // Down and up again before the next read, as a real pad's driver queues a short tap.
    virtualPad.Tap(SDL_CONTROLLER_BUTTON_A);
    pad.Poll();
    pad.SetActive(true);
    pad.Poll();
    QCOMPARE(int(t.Presses.size()), told);
}

void tst_GamePad::wokenByItsDescriptor()
{
    VirtualPad virtualPad;
    QVERIFY(virtualPad.Attach());
    GamePad pad;
    pad.OpenWake = [&](const char*) { return virtualPad.WakeDescriptor(); };
    Told told(pad);
    pad.SetActive(true);
    pad.Poll();
    QVERIFY(pad.WakesByItself());

    // After a read the pad is unheard: what it does waits for the pacing tick, which reads it at
    // once and listens again.
    QVERIFY(!pad.Listening());
    virtualPad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -20000);
    pad.PacingTick();
    QCOMPARE(told.Moves.back().LeftY, -20000);
    QVERIFY(pad.Listening());

    // Heard: the descriptor alone wakes the loop for the read.
    virtualPad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -25000);
    QTRY_COMPARE(told.Moves.back().LeftY, -25000);
    virtualPad.Tap(SDL_CONTROLLER_BUTTON_B);
    QTRY_COMPARE(told.Presses, std::vector<PadButton>({PadButton::East}));
    // With no tick to come, the pause after a read ends by itself.
    QTRY_VERIFY(pad.Listening());

    // The descriptor ends (as an unplugged device's does): the pad is polled from then on.
    virtualPad.CloseWake();
    QTRY_VERIFY(!pad.WakesByItself());
    QVERIFY(pad.Attached());
    virtualPad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -30000);
    QTRY_COMPARE(told.Moves.back().LeftY, -30000);
}

QTEST_GUILESS_MAIN(tst_GamePad)
#include "tst_gamepad.moc"
