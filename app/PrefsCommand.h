#pragma once
// cubeflow prefs [--data-dir DIR] [--forget-consent]: prints every stored
// preference, one JSON object per line ({"key","type","value"}); with
// --forget-consent it removes the privacy answers, so the next start asks
// for consent again.

// argv holds the argc words after the command name. Answers the exit code: 0,
// 1 when the preferences cannot be read or changed, 2 for a wrong command line.
int RunPrefsCommand(int argc, char** argv);
