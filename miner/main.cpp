// The solo miner: mines against a node's block templates, or benchmarks the hash rate without a node.
#include "miner/miner_app.h"

int main(int argc, char** argv) { return tovu::RunMinerProgram(argc, argv); }
