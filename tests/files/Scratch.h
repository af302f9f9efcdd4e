// A folder of its own for each test, removed when the test ends, and whole-file reads
// and writes for the corpora made in it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace Quivara::Testing {

struct Scratch {
    std::filesystem::path Dir;
    Scratch() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised tests have slashes in their names; one flat folder each.
        std::string name = std::string(test->test_suite_name()) + "-" + std::to_string(::getpid()) + "-" + test->name();
        for (char& c : name) {
            if (c == '/') c = '-';
        }
        Dir = std::filesystem::temp_directory_path() / ("quivara-" + name);
        std::filesystem::create_directories(Dir);
    }
    ~Scratch() { std::filesystem::remove_all(Dir); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string operator/(const std::string& name) const { return (Dir / name).string(); }
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace Quivara::Testing
