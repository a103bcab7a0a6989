#pragma once

#include <QString>

namespace kaldora::assets {

// Resource path of a drawing of the mimic diagram, from its base name:
// "Котел" gives ":/drawings/Котел.svg".
QString drawingPath(const QString& baseName);

// File name of the alarm sound, looked for beside the console program.
inline constexpr const char* alarmSoundFile = "БКС.wav";

}  // namespace kaldora::assets
