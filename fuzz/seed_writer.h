#pragma once
// What the seed writers share: one input saved into the corpus folder, and the program's entry, which takes that
// folder as its only argument.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace tovu::fuzz {

inline bool SaveSeed(const std::string& folder, const std::string& name, std::string_view input) {
    std::ofstream file(folder + "/" + name, std::ios::binary | std::ios::trunc);
    file.write(input.data(), static_cast<std::streamsize>(input.size()));
    return static_cast<bool>(file);
}

inline bool SaveSeed(const std::string& folder, const std::string& name, std::span<const uint8_t> input) {
    return SaveSeed(folder, name, std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
}

inline int SeedWriterMain(int argc, char** argv, bool (*writeSeeds)(const std::string& folder)) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    if (!writeSeeds(argv[1])) {
        std::fprintf(stderr, "could not write the seeds to %s\n", argv[1]);
        return 1;
    }
    return 0;
}

}  // namespace tovu::fuzz
