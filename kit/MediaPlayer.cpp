/*
 * Records each play or stop request, then passes it to the output if one is set.
 */
#include "kit/MediaPlayer.h"

namespace kit {

void MediaPlayer::play() {
  playing_ = true;
  ++playCount_;
  if (output_ != nullptr) output_->play(fileName_);
}

void MediaPlayer::stop() {
  playing_ = false;
  if (output_ != nullptr) output_->stop();
}

}  // namespace kit
