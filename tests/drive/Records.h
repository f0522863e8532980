#pragma once
// Command records for the drive tests: built field by field, and as text, so that a failed
// comparison shows every field of every record.
#include "link/PackRec.h"

#include <QString>
#include <QStringList>
#include <vector>

inline PackRec Record(std::int32_t mode, std::int32_t x, std::int32_t y, std::int32_t data, std::int32_t r,
                      std::int32_t g, std::int32_t b)
{
    PackRec rec;
    rec.mode = mode;
    rec.X = x;
    rec.Y = y;
    rec.data = data;
    rec.r = r;
    rec.g = g;
    rec.b = b;
    return rec;
}

// A move record as the car reads it.
inline PackRec MoveRecord(std::int32_t x, std::int32_t y, std::int32_t data = 0)
{
    return Record(ModeMove, x, y, data, 0, 0, 0);
}

inline QString Describe(const PackRec& r)
{
    return QString::asprintf("{mode %d X %d Y %d data %d rgb %d %d %d bool %d}", r.mode, r.X, r.Y, r.data, r.r, r.g,
                             r.b, int(r.Bool));
}

inline QString Describe(const std::vector<PackRec>& records)
{
    QStringList parts;
    for (const PackRec& r : records)
        parts << Describe(r);
    return parts.join(QLatin1Char(' '));
}

