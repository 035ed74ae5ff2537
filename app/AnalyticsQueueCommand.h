#pragma once
// cubeflow analytics-queue [--queue product|maker] [--data-dir DIR]: prints
// the queued events of the product-analytics client (the default) or of the
// maker's analytics, one JSON object per line, as they will be sent, changing
// nothing on disk. With --upload [--endpoint URL] [--resources DIR] it sends
// them and prints how many were sent.

// argv holds the argc words after the command name. Answers the exit code: 0, 1 when
// the queue cannot be read (or not all of it was sent), 2 for a wrong command line.
int RunAnalyticsQueueCommand(int argc, char** argv);
