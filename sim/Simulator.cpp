/*
 * Owns the controllers by login and passes work on to them. The map is filled once, in the
 * constructor; later calls only look entries up or walk through them. A scenario goes from file to
 * JSON to one control() call per login.
 */
#include "sim/Simulator.h"

#include <fstream>
#include <stdexcept>

namespace sim {

Simulator::Simulator(const std::vector<std::string>& logins, LocalClock clock) {
  for (const auto& login : logins) {
    // A login listed twice still gets one controller, since emplace leaves an existing entry in
    // place.
    controllers_.emplace(login, std::make_unique<Controller>(login, clock));
  }
}

bool Simulator::knows(const std::string& login) const { return controllers_.contains(login); }

std::vector<std::string> Simulator::logins() const {
  std::vector<std::string> out;
  for (const auto& [login, controller] : controllers_) out.push_back(login);
  return out;
}

Controller& Simulator::controller(const std::string& login) {
  const auto it = controllers_.find(login);
  if (it == controllers_.end()) throw std::out_of_range("no controller named '" + login + "'");
  return *it->second;
}

void Simulator::applyScenario(const nlohmann::json& scenario) {
  if (!scenario.is_object()) {
    throw std::invalid_argument(R"(scenario must be a JSON object {"LOGIN": {...}, ...})");
  }
  for (const auto& [login, patch] : scenario.items()) {
    if (!knows(login)) {
      throw std::invalid_argument("scenario names '" + login + "', which is not in the users file");
    }
    try {
      // Logins are handled in turn, so those ahead of a bad entry keep the state they were just
      // given.
      controller(login).control(patch);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("scenario for '" + login + "': " + e.what());
    }
  }
}

void Simulator::applyScenarioFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::invalid_argument("cannot open scenario file " + path.string());
  // With exceptions off, a syntax error gives a discarded value, which becomes a message that
  // names the path.
  const auto scenario = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (scenario.is_discarded()) {
    throw std::invalid_argument("scenario file " + path.string() + " is not valid JSON");
  }
  applyScenario(scenario);
}

void Simulator::endSession(const std::string& session) {
  for (auto& [login, controller] : controllers_) controller->endSession(session);
}

}  // namespace sim
