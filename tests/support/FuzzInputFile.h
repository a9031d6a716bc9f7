// Gives each fuzz input a path on disk, for readers that open files by
// name. One file per process, replaced for every input and removed (with
// its folder) when the process exits normally. Single-threaded, as the
// fuzz entry points are.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzzsupport {

class FuzzInputFile {
public:
    // name: the file's name inside a fresh folder under $TMPDIR (or /tmp);
    // its ending matters to readers that choose by it.
    explicit FuzzInputFile(const std::string& name)
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quelora-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("fuzz input folder");
            std::abort();
        }
        folder_ = pattern;
        path_ = folder_ + "/" + name;
    }
    ~FuzzInputFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    FuzzInputFile(const FuzzInputFile&) = delete;
    FuzzInputFile& operator=(const FuzzInputFile&) = delete;

    // Replaces the file's contents with the input; false when it could not
    // be written whole.
    bool write(const std::uint8_t* data, std::size_t size)
    {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        if (size > 0)
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        return static_cast<bool>(out);
    }

    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

} // namespace fuzzsupport
