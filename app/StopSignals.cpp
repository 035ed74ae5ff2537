/*
 * Records the latest stop signal in a flag that a run polls through Received, or, for a server,
 * keeps the same signals blocked until WaitBlocked takes one.
 */
#include "app/StopSignals.h"

#include <pthread.h>
#include <signal.h>

#include <csignal>

namespace StopSignals {
namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void OnStopSignal(int signal) { received = signal; }

// Whether SIGHUP was ignored when the process started, as nohup leaves it;
// asked before any handler of ours is set.
bool HangupIgnored() {
  // Kept from the first call, since Install then replaces the SIGHUP handler.
  static const bool ignored = [] {
    struct sigaction current {};
    return sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
  }();
  return ignored;
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (!HangupIgnored()) sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void Install() {
  // Without SA_RESTART a waiting poll returns EINTR, so its loop gets to check Received.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  if (!HangupIgnored()) sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGPIPE, &action, nullptr);
}

int Received() { return received; }

int ExitCode(int signal) { return 128 + signal; }

void Block() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitBlocked() {
  // Needs Block first: otherwise SIGTERM's default action ends the process.
  const sigset_t set = StopSet();
  int signal = 0;
  sigwait(&set, &signal);
}

}  // namespace StopSignals
