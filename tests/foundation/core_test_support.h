/*
 * Gives tests a temporary folder, whole-file reading and writing, permission bits and temporary
 * environment changes. The two classes work by scope: the constructor makes the change and the
 * destructor undoes it, so neither can be copied.
 */
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace coretest {

// A fresh folder under the build's scratch folder, removed afterwards.
class ScratchFolder {
public:
    // prefix: the start of the folder's name, to tell the test programs apart.
    explicit ScratchFolder(const std::string& prefix = "fcore")
    {
        const char* base = std::getenv("QUELORA_TEST_TMP");
        std::filesystem::path root = base ? base : std::filesystem::temp_directory_path().string();
        std::filesystem::create_directories(root);
        // mkdtemp needs the six trailing X characters and replaces them in place, so the pattern
        // must be a writable string.
        std::string pattern = (root / (prefix + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            ADD_FAILURE() << "mkdtemp failed under " << root;
        m_path = pattern;
    }
    ~ScratchFolder()
    {
        // With an error code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A file that cannot be opened reads as an empty string.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

// Keeps the permission bits without the file type, so 0100600 becomes 0600. The failure value has
// bits outside the mask and cannot equal a real result.
inline mode_t permissions(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return static_cast<mode_t>(-1);
    return status.st_mode & 07777;
}

// Sets or unsets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    // A null value unsets the variable. The old text is copied first, since setenv may invalidate
    // the pointer from getenv.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    // Empty when the variable was unset before, which differs from being set to an empty text.
    std::optional<std::string> m_old;
};

} // namespace coretest
