#pragma once
// cubeflow rates [--rates-endpoint URL] [--resources DIR] [AMOUNT CODE]: runs
// the currency converter's request for the previous day against the
// configured rates service and prints the table (one "CODE RATE" line per
// currency, rates of one euro), or AMOUNT in CODE converted to US dollars.

// argv holds the argc words after the command name. Answers the exit code: 0,
// 1 when there are no rates or CODE has none, 2 for a wrong command line.
int RunRatesCommand(int argc, char** argv);
