#pragma once
// SIGINT, SIGTERM and SIGHUP (the terminal closed) ask a run to stop at the
// next frame boundary instead of killing the process, so stores close
// cleanly and the trace ends whole. A SIGHUP ignored when the process started
// (nohup) stays ignored. A run stops on SIGPIPE too (the reader of its output
// went away); a server ignores it, as every other command does.
namespace StopSignals {

// Installs the handlers for this process.
void Install();
// The signal that asked to stop, or 0.
int Received();
// The exit code for a run stopped by that signal: 128 + its number.
int ExitCode(int signal);

// For a server command instead of Install: blocks the stop signals on this
// thread, and the threads it starts afterwards inherit the blocked mask.
void Block();
// Waits on this thread until a blocked stop signal comes.
void WaitBlocked();

}  // namespace StopSignals
