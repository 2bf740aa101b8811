#pragma once
// The names in one folder, sorted: for tests that check a write left nothing behind.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tovu::test {

inline std::vector<std::string> DirectoryNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tovu::test
