#pragma once
// The alarm sound. The alarm lines' texts are the controller catalogue's (controller/Alarms.h).
#include <string>
#include <string_view>

#include "kit/MediaPlayer.h"

namespace data {

// The alarm sound, named by its bare name.
inline constexpr std::string_view kAlarmSound = "БКС.wav";

// Starts the alarm sound from its beginning, whatever was playing.
inline void restartAlarmSound(kit::MediaPlayer& player) {
  player.stop();
  player.setFileName(std::string(kAlarmSound));
  player.play();
}

}  // namespace data
