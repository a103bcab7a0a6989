#pragma once
// A real console under a virtual clock, in a folder of its own.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ClientForm.h"
#include "app/Console.h"
#include "kit/VirtualClock.h"

namespace datatest {

inline std::filesystem::path freshFolder() {
  static std::atomic<int> next{0};
  auto folder = std::filesystem::path(testing::TempDir()) /
                ("kaldora-data-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
  std::filesystem::create_directories(folder);
  return folder;
}

struct ConsoleHarness {
  kit::VirtualClock clock;
  std::filesystem::path folder = freshFolder();
  Console console{clock, folder};
  TForm2& form = *console.Form2;
  ConsoleState& state = console.state;

  ~ConsoleHarness() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  void setOutputs(const std::vector<int>& on) {
    state.OutputState.fill(0);
    for (int k : on) state.OutputState[static_cast<std::size_t>(k - 1)] = 1;
  }
};

}  // namespace datatest
