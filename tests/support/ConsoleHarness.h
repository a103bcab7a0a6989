#pragma once
// A console's windows and state under a virtual clock, in a folder of its
// own. The readers and displays use the windows' controls, not their
// handlers, so the windows are the plain ones.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "forms/Console.h"
#include "kit/VirtualClock.h"
#include "support/ScratchFolder.h"

namespace datatest {

inline std::filesystem::path freshFolder() {
  static std::atomic<int> next{0};
  return testsupport::freshScratchFolder("kaldora-data-" + std::to_string(next++),
                                         testing::TempDir());
}

struct FormsConsole : Console {
  FormsConsole(kit::EventLoop& eventLoop, std::filesystem::path folder)
      : Console(eventLoop, std::move(folder)) {
    createWindows();
  }
};

struct ConsoleHarness {
  kit::VirtualClock clock;
  std::filesystem::path folder = freshFolder();
  FormsConsole console{clock, folder};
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
