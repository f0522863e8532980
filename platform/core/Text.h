#pragma once
// Text helpers shared by the settings file, the camera stream and its authentication.
#include <QByteArray>
#include <QString>
#include <QStringView>

// What a trim drops at the ends: every character up to and including U+0020 (blanks and the C0
// controls), or those and every other control character as well (U+007F, U+0080 .. U+009F).
enum class TrimSet { UpToBlank, AllControls };

// Drops the characters of the set at both ends, at the start only, or at the end only.
QString TrimControls(QStringView text, TrimSet set = TrimSet::UpToBlank);
QString TrimControlsStart(QStringView text, TrimSet set = TrimSet::UpToBlank);
QString TrimControlsEnd(QStringView text, TrimSet set = TrimSet::UpToBlank);

// One byte per UTF-16 unit as 7-bit ASCII, as request lines go out on the wire and as the Digest
// hashes read them: every unit above U+007F becomes '?' (so a character beyond U+FFFF gives two).
QByteArray ToAscii7(QStringView text);
