#include "engine/window/DisplayLoss.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace engine {
namespace {

// Xlib's own handler of a fatal I/O error prints a line and exits; this one
// returns, so that Xlib goes on to the connection's exit handler below.
int OnFatalError(Display*) { return 0; }

// Xlib calls this in place of exit() after a fatal I/O error on the connection.
void OnConnectionLost(Display*, void* lost) { *static_cast<bool*>(lost) = true; }

}  // namespace

void WatchForDisplayLoss(SDL_Window* window, bool* lost) {
  SDL_SysWMinfo system;
  SDL_VERSION(&system.version);
  if (SDL_GetWindowWMInfo(window, &system) && system.subsystem == SDL_SYSWM_X11) {
    XSetIOErrorExitHandler(system.info.x11.display, &OnConnectionLost, lost);
    XSetIOErrorHandler(&OnFatalError);
  }
}

}  // namespace engine
