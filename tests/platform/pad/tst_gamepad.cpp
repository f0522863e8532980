// The game pad on its own, with virtual pads of SDL's in this process: a pad plugged in later
// is taken, the sticks and presses are told only while active (a press made meanwhile is not
// told later), a press is told once however long it is held, and a pad that goes is told and
// the next one taken.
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

QTEST_GUILESS_MAIN(tst_GamePad)
#include "tst_gamepad.moc"
