#pragma once
// Pointer and touch types as the window's handlers see them.
#include <QList>
#include <QPointF>
#include <QtGlobal>

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// Modifier keys and the pointer buttons held, as flags.
enum TShiftFlag : unsigned {
    ssShift = 1u << 0,
    ssAlt = 1u << 1,
    ssCtrl = 1u << 2,
    ssLeft = 1u << 3,
    ssRight = 1u << 4,
    ssMiddle = 1u << 5,
    ssTouch = 1u << 6,
    ssPad = 1u << 7, // the input comes from a game pad, not from a hand
    // A pad's press of a stick that it finds still pushed (the window came back to the front, a
    // hand let go of the stick, the steering mode changed): no new push of a hand.
    ssHeldOn = 1u << 8,
};
using TShiftState = unsigned;

enum class TTouchAction { None, Up, Down, Move, Cancel };

struct TTouch {
    qint64 Id = 0;
    QPointF Location; // window client coordinates, logical pixels
    TTouchAction Action = TTouchAction::None;
};
using TTouches = QList<TTouch>;
