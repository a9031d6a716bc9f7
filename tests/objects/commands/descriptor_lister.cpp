// Stands in for the desktop's opener in the launcher's test: writes the
// numbers of the descriptors it was started with, one a line, to the file
// named by its own path with ".fds" added, then makes "<path>.done".
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 1)
        return EXIT_FAILURE;
    const std::string self = argv[0];
    std::string list;
    {
        DIR* folder = ::opendir("/proc/self/fd");
        if (!folder)
            return EXIT_FAILURE;
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(folder))
                continue;
            list += entry->d_name;
            list += '\n';
        }
        ::closedir(folder);
    }
    const int out = ::open((self + ".fds").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || ::write(out, list.data(), list.size()) != ssize_t(list.size()))
        return EXIT_FAILURE;
    ::close(out);
    const int done = ::open((self + ".done").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    return done >= 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
