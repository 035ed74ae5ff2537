#pragma once
// cubeflow crypt encrypt|decrypt --key KEY [TEXT]: the SDK's string cipher
// on the command line; without TEXT it reads standard input.

// argv holds the argc words after the command name. Answers the exit code: 0
// done, 1 when the input does not decipher, 2 for a wrong command line.
int RunCryptCommand(int argc, char** argv);
