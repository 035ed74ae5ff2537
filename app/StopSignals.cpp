/*
 * Records a stop signal in a flag that a run polls through Received, or, for a server, blocks both
 * signals so that one thread can take them with sigwait.
 */
#include "app/StopSignals.h"

#include <pthread.h>
#include <signal.h>

#include <csignal>

namespace StopSignals {
namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void OnStopSignal(int signal) { received = signal; }

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void Install() {
  // The zeroed flags leave out SA_RESTART, so a blocking read returns EINTR and its caller can
  // check Received.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int Received() { return received; }

int ExitCode(int signal) { return 128 + signal; }

void Block() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitBlocked() {
  const sigset_t set = StopSet();
  int signal = 0;
  sigwait(&set, &signal);
}

}  // namespace StopSignals
