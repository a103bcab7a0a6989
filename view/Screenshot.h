#pragma once
// Saves what a window shows as a PNG file, for smoke tests and screenshots.
#include <filesystem>

namespace kaldora::view {

class FormWindow;

// Raises std::runtime_error when the file cannot be written.
void grabToPng(FormWindow& window, const std::filesystem::path& path);

}  // namespace kaldora::view
