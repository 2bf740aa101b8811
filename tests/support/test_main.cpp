// Every test program's main. The proof of work gets the system's RandomX memory, as the node's start-up gives it,
// so that tests hash in the pages the node does.
#include <gtest/gtest.h>

#include "core/platform/randomx_memory.h"
#include "core/pow.h"

int main(int argc, char** argv) {
    tovu::SetPowMemory(tovu::SystemRandomXMemory());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
