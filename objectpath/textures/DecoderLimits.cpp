#include "objectpath/textures/DecoderLimits.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zk::imagedecoder::decoderlimits {

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELORA_DECODER_ASAN 1
#elif __has_feature(thread_sanitizer)
#define QUELORA_DECODER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(QUELORA_DECODER_ASAN)
#define QUELORA_DECODER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(QUELORA_DECODER_TSAN)
#define QUELORA_DECODER_TSAN 1
#endif

// The variable the build's sanitizer reads its options from; null in an
// unsanitized build.
#if defined(QUELORA_DECODER_ASAN)
constexpr const char* kOptionsVariable = "ASAN_OPTIONS";
#elif defined(QUELORA_DECODER_TSAN)
constexpr const char* kOptionsVariable = "TSAN_OPTIONS";
#else
constexpr const char* kOptionsVariable = nullptr;
#endif
constexpr bool kSanitized = kOptionsVariable != nullptr;

// The soft limit ends the program with SIGXCPU; the hard one, a second
// past the most any image may have, with SIGKILL, should a loader catch
// the first. Only the soft one is raised later: the hard one cannot be.
bool limitProcessorTime(unsigned seconds, std::string& error)
{
    const rlimit limit{seconds, kMaxProcessorSeconds + 1};
    if (::setrlimit(RLIMIT_CPU, &limit) == 0)
        return true;
    error = std::string("processor time limit refused: ") + std::strerror(errno);
    return false;
}

// A loader ended by a limit leaves no core file behind: a world serving
// such files would otherwise fill the disk.
bool forbidCoreFiles(std::string& error)
{
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) == 0)
        return true;
    error = std::string("core file limit refused: ") + std::strerror(errno);
    return false;
}

bool limitAddressSpace(std::string& error)
{
    const rlimit limit{kAddressSpaceBytes, kAddressSpaceBytes};
    if (::setrlimit(RLIMIT_AS, &limit) == 0)
        return true;
    error = std::string("address space limit refused: ") + std::strerror(errno);
    return false;
}

} // namespace

bool sanitizedBuild()
{
    return kSanitized;
}

unsigned processorSecondsFor(std::uint64_t bytes)
{
    const std::uint64_t share = bytes / kBytesPerProcessorSecond + (bytes % kBytesPerProcessorSecond != 0 ? 1 : 0);
    return unsigned(std::min<std::uint64_t>(kBaseProcessorSeconds + share, kMaxProcessorSeconds));
}

bool applyToThisProcess(std::string& error)
{
    if (!limitProcessorTime(kBaseProcessorSeconds, error) || !forbidCoreFiles(error))
        return false;
    return kSanitized || limitAddressSpace(error);
}

bool allowProcessorTimeFor(std::uint64_t bytes, std::string& error)
{
    rlimit now{};
    if (::getrlimit(RLIMIT_CPU, &now) != 0) {
        error = std::string("processor time limit unknown: ") + std::strerror(errno);
        return false;
    }
    const rlim_t wanted = processorSecondsFor(bytes);
    return now.rlim_cur >= wanted || limitProcessorTime(unsigned(wanted), error);
}

std::vector<std::string> childEnvironment(char* const* parentEnvironment)
{
    std::vector<std::string> environment;
    const std::string prefix = kSanitized ? std::string(kOptionsVariable) + "=" : std::string();
    std::string sanitizerOptions;
    for (char* const* entry = parentEnvironment; entry && *entry; ++entry) {
        if (kSanitized && std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0)
            sanitizerOptions = *entry + prefix.size();
        else
            environment.emplace_back(*entry);
    }
    if (kSanitized) {
        // Later keys win: ours after the parent's.
        sanitizerOptions += (sanitizerOptions.empty() ? "" : ":") + std::string(kSanitizerLimits);
        environment.push_back(prefix + sanitizerOptions);
    }
    return environment;
}

} // namespace zk::imagedecoder::decoderlimits
