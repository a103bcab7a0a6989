#include "ServerProcess.h"

#include "NginxProcess.h"

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

namespace bench {

// Notes before the address (a lowered connection cap) are passed on.
ServerProcess::ServerProcess(const std::filesystem::path& dir,
                             const std::vector<std::string>& options)
    : process_(dir, 0, options, &std::cerr) {}

ServerProcess::~ServerProcess() { process_.terminate(); }

double ServerProcess::rssMiB() const { return rssOf(process_.pid()); }

double ServerProcess::cpuSeconds() const {
  std::ifstream stat("/proc/" + std::to_string(process_.pid()) + "/stat");
  std::string text;
  std::getline(stat, text);
  // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace bench
