#pragma once
// cubeflow analytics serve|report: the local analytics collector and its
// figures in the terminal.
int RunAnalyticsCommand(int argc, char** argv);
