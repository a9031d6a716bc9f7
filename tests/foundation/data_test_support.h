#pragma once

#include "tests/foundation/core_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace datatest {

// A fresh folder under the build's scratch folder, removed afterwards.
class ScratchDir : public coretest::ScratchFolder {
public:
    ScratchDir() : ScratchFolder("fdata") {}
};

using coretest::readFile;

inline void writeFile(const std::string& path, const std::string& contents)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// Runs a fixed command of the test (paths are our own scratch paths).
inline int run(const std::string& command)
{
    return std::system(command.c_str());
}

} // namespace datatest
