#pragma once
// Asks the plugin for a rewarded video as a game's rewarded button would,
// with callbacks that write {"ev":"rewarded","what":"complete"} and
// {"ev":"rewarded","what":"close"} to the trace when they run. Main thread only.
namespace Kestrune {

void ShowTracedRewardedVideo();

}  // namespace Kestrune
