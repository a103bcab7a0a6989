#pragma once
#include "sim/Controller.h"
#include "sim/SimClock.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// One simulated controller per login. The set of logins is fixed at construction, so
// looking one up needs no lock; each controller guards its own state.
class Simulator {
 public:
  explicit Simulator(const std::vector<std::string>& logins, LocalClock clock = {});

  bool knows(const std::string& login) const;
  std::vector<std::string> logins() const;

  // Throws std::out_of_range naming the login when there is no such controller.
  Controller& controller(const std::string& login);

  // Start state per login: {"LOGIN": {control fields...}, ...}. Throws std::invalid_argument
  // for an unknown login or a bad field, naming it.
  void applyScenario(const nlohmann::json& scenario);
  void applyScenarioFile(const std::filesystem::path& path);

  void endSession(const std::string& session);

 private:
  std::map<std::string, std::unique_ptr<Controller>, std::less<>> controllers_;
};

}  // namespace sim
