#pragma once
// While a camera stays away, the same lines come again and again: a camera that answers 503
// gives a connection, its answer, its close and a time-out every 2 to 3 s. Each line is told
// the first time; its repeats are counted, and told as one line with the count when the spell
// ends (a frame came, or the probe stops). What comes after a frame is news again.
#include <QString>
#include <QStringList>
#include <vector>

class RepeatFold {
public:
    // True when the line is news and is to be printed; false when it is a repeat, counted.
    bool Take(const QString& line, double at);
    // Whether the line was printed in this spell already.
    bool Knows(const QString& line) const;

    struct Repeat {
        QString Line;
        int Times = 0;      // repeats after the printed one
        double Last = 0;    // the time of the last repeat
    };
    // The repeats counted since the last call, in the order their lines were first printed;
    // forgets every line, so that all are news again.
    std::vector<Repeat> TakeRepeats();

private:
    std::vector<Repeat> FLines; // every line printed in this spell, with its repeats
};
