// kaldora-lwm2m-models FOLDER: writes the controller's object definitions, one XML file per
// object, into FOLDER (made if missing). Run at build time; the files go into the server's
// package for the LwM2M server's models folder.
#include "controller/Objects.h"
#include "lwm2m/ObjectModel.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kaldora-lwm2m-models FOLDER\n";
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (int number = controller::kClockObject; number <= controller::kWeeklyChangeObject;
         ++number) {
      const auto& object = controller::objectInfo(number);
      const auto path = folder / lwm2m::objectModelFileName(object);
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file << lwm2m::objectModelXml(object);
      file.close();
      if (!file) throw std::runtime_error("cannot write " + path.string());
    }
  } catch (const std::exception& e) {
    std::cerr << "kaldora-lwm2m-models: " << e.what() << '\n';
    return 1;
  }
}
