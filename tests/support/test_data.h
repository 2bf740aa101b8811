#pragma once
// The files under tests/data: their paths, whole contents and lines (for the block fixtures, one block's hex a
// line).
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tovu::test {

inline std::string TestDataPath(const std::string& name) {
    return std::string(TOVU_SOURCE_DIR) + "/tests/data/" + name;
}

// The whole file; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file's lines, empty ones left out.
inline std::vector<std::string> ReadTestDataLines(const std::string& name) {
    std::ifstream in(TestDataPath(name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace tovu::test
