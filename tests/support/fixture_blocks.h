#pragma once
// The main-network fixture chain of tests/data as blocks: the four heavy blocks, then heights 5-143.
#include <string>
#include <vector>

#include "core/block.h"
#include "core/bytes.h"
#include "tests/support/test_data.h"

namespace tovu::test {

// Empty when a line is not a block.
inline std::vector<Block> ReadFixtureChainBlocks() {
    std::vector<std::string> lines = ReadTestDataLines("main-heavy-blocks.hex");
    const std::vector<std::string> easy = ReadTestDataLines("main-fixture-blocks.hex");
    lines.insert(lines.end(), easy.begin(), easy.end());
    std::vector<Block> blocks;
    for (const std::string& line : lines) {
        Bytes bytes;
        Block block;
        if (!HexDecode(line, bytes) || !ByteReader(bytes).ReadBlock(block)) return {};
        blocks.push_back(std::move(block));
    }
    return blocks;
}

}  // namespace tovu::test
