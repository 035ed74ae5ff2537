#pragma once
// cubeflow simulate: what-if runs of a population of simulated players under
// pacing variants, and the merge of their shards.
int RunSimulateCommand(int argc, char** argv);
