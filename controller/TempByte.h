#pragma once
// The controller's signed temperature byte: 0..127 are that many degrees, 128..255 are
// -(b - 128) degrees; for the outdoor temperature 255 means "no value".
namespace controller {

inline constexpr int kNoTemperature = 255;

// Degrees outside -127..127 are clamped: the byte cannot carry them.
constexpr int encodeTemperature(int degrees) {
  if (degrees >= 0) return degrees > 127 ? 127 : degrees;
  const int magnitude = -degrees > 127 ? 127 : -degrees;
  return 128 + magnitude;
}

constexpr int decodeTemperature(int byte) { return byte < 128 ? byte : -(byte - 128); }

}  // namespace controller
