// kaldora-dispatchd: the dispatch server between the consoles and the controllers.
#include "auth/UserStore.h"
#include "config/CommandLine.h"
#include "http/TlsCertificate.h"
#include "server/DispatchServer.h"
#include "server/SystemdNotify.h"

#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reads one line from standard input, with echo off if that is a terminal. The prompt goes to
// standard error, which keeps standard output free.
std::string readLine(const char* prompt, bool terminal) {
  termios saved{};
  if (terminal) {
    std::cerr << prompt << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also drops input typed before the prompt, so it cannot end up in the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    // Restored before the throw below; otherwise the shell would be left without echo. The line
    // break stands in for the Enter that was not shown.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << "\n";
  }
  if (!got) throw std::runtime_error("no password given on standard input");
  // Input piped with CRLF line ends leaves a '\r' that is not part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Asks twice only on a terminal, where a typing slip cannot be seen; piped input needs just one
// line.
std::string readPassword(const std::string& login) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  std::string password = readLine(("Password for " + login + ": ").c_str(), terminal);
  if (terminal && readLine("Repeat the password: ", terminal) != password) {
    throw std::runtime_error("the two passwords differ");
  }
  return password;
}

// Each console holds a connection: allow as many descriptors as the system lets us.
void raiseFileLimit() {
  // Raises the soft limit to the hard one, which needs no privilege. If a call fails, the server
  // goes on with the limit it has.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The certificate names this machine unless told otherwise.
std::vector<std::string> hostsOrThisMachine(std::vector<std::string> hosts) {
  if (hosts.empty()) {
    // gethostname may leave a cut-off name without its end mark; the extra zeroed byte, kept out
    // of the size passed, supplies it.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
      throw std::runtime_error("cannot tell this machine's name; give --host NAME-OR-IP");
    }
    hosts.emplace_back(name);
  }
  return hosts;
}

// The certificate is read back from disk, so the printed fingerprint is that of the very file to
// be copied to the consoles.
int makeSelfSigned(const server::CommandLine& line) {
  const auto files = server::writeSelfSigned(line.tlsOut, hostsOrThisMachine(line.tlsHosts));
  std::ifstream in(files.certificate);
  const std::string certificate((std::istreambuf_iterator<char>(in)), {});
  std::cout << "key:         " << files.key.string() << "\n"
            << "certificate: " << files.certificate.string() << "\n"
            << "SHA-256:     " << server::certificateFingerprint(certificate) << "\n"
            << "Serve with --tls-cert " << files.certificate.string() << " --tls-key "
            << files.key.string() << "; copy the certificate to each console and name it there\n"
            << "as ca-file in console.conf.\n";
  return 0;
}

int serve(const server::DispatchConfig& config) {
  // Blocked here, before any thread starts, so that every thread inherits the mask and the
  // signals wait for sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  raiseFileLimit();

  server::DispatchServer server(config);
  server.start();
  std::cerr << "listening on " << server.listenAddress() << std::endl;
  // Sent only once start() has returned; if start() throws, systemd is never told that the unit is
  // ready.
  server::notifyReady(server.listenAddress());
  // With port 0 there is nothing to announce, and config.simControl is dereferenced only past this
  // test.
  if (server.simControlPort() != 0) {
    std::cerr << "simulator control on "
              << server::toString({config.simControl->host, server.simControlPort()}) << std::endl;
  }
  if (server.lwm2mRestPort() != 0) {
    std::cerr << "simulator LwM2M REST API on http://"
              << server::toString({config.lwm2mRest->host, server.lwm2mRestPort()}) << "/api"
              << std::endl;
  }
  int signal = 0;
  // SIGHUP reopens the audit log (logrotate moved it); the others stop.
  while (sigwait(&stopSignals, &signal) == 0 && signal == SIGHUP) server.reopenAuditLog();
  std::cerr << "stopping on signal " << signal << std::endl;
  // Sent before stop(), so systemd knows the unit is stopping while stop() is still at work.
  server::notifyStopping();
  server.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a connection that the peer has closed then fails with EPIPE instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const auto line = server::parseCommandLine(argc, argv);
    switch (line.mode) {
      case server::CommandLine::Mode::Help:
        std::cout << server::usageText();
        return 0;
      case server::CommandLine::Mode::AddUser:
        server::addUser(line.config.usersFile, line.login, readPassword(line.login), line.replace,
                        line.supervisor);
        std::cerr << "stored the password of " << line.login << " in "
                  << line.config.usersFile.string() << "\n";
        return 0;
      case server::CommandLine::Mode::TlsSelfSigned:
        return makeSelfSigned(line);
      case server::CommandLine::Mode::Serve:
        return serve(line.config);
    }
  } catch (const std::exception& e) {
    std::cerr << "kaldora-dispatchd: " << e.what() << "\n";
    return 1;
  }
  // Reached only if mode holds a value with no case above.
  return 1;
}
