#pragma once
// The end of the connection to the display, as a window learns of it.
struct SDL_Window;

namespace engine {

// For a window on an X server: once the connection to it is gone (the
// session ended, the server died, a forwarded connection dropped), *lost is
// set, where Xlib would end the process at once. Every later call on the
// connection fails without waiting. Elsewhere nothing changes.
void WatchForDisplayLoss(SDL_Window* window, bool* lost);

}  // namespace engine
