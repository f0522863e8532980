/*
 * Keeps one list of distinct lines: Take adds to it or counts in it, Knows only looks, and
 * TakeRepeats empties it to begin a new spell.
 */
#include "tools/camprobe/RepeatFold.h"

#include <algorithm>
#include <utility>

bool RepeatFold::Take(const QString& line, double at)
{
    const auto known = std::find_if(FLines.begin(), FLines.end(), [&](const Repeat& r) { return r.Line == line; });
    if (known == FLines.end()) {
        // Times starts at 0: a line taken three times ends with 2.
        FLines.push_back(Repeat{line, 0, at});
        return true;
    }
    ++known->Times;
    known->Last = at;
    return false;
}

bool RepeatFold::Knows(const QString& line) const
{
    return std::any_of(FLines.begin(), FLines.end(), [&](const Repeat& r) { return r.Line == line; });
}

std::vector<RepeatFold::Repeat> RepeatFold::TakeRepeats()
{
    std::vector<Repeat> repeats;
    // Emptying FLines also forgets the lines that never repeated, though they are not returned.
    for (Repeat& r : std::exchange(FLines, {}))
        if (r.Times > 0)
            repeats.push_back(std::move(r));
    return repeats;
}
