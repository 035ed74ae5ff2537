#pragma once
// cubeflow config [--server URL] [--resources DIR] COMMAND ...: the
// configuration-server tools (fetch, validate, version, test-devices, check)
// and a local configuration server (serve).

// argv holds the argc words after the command name. Answers the exit code: 0
// done, 1 when the server or the input said no, 2 for a wrong command line.
int RunConfigCommand(int argc, char** argv);
