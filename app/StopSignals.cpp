#include "app/StopSignals.h"

#include <csignal>

namespace StopSignals {
namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void OnStopSignal(int signal) { received = signal; }

}  // namespace

void Install() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int Received() { return received; }

int ExitCode(int signal) { return 128 + signal; }

}  // namespace StopSignals
