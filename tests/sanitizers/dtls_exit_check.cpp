// The leak check at exit with a block of dynamic TLS where AddressSanitizer's
// runtime once guessed wrong (SanitizerRuntimeOptions.h): the main thread,
// alive when the check runs, gets its block of DtlsModule's thread_local 16
// bytes past a page start. With the test programs' settings the program ends
// with status 0; without them clang 14's check dies at exit ("Tracer caught
// signal 11"). Status 3 when the block could not be put there: the run then
// shows nothing.
//
//   dtls_exit_check <path of the module>

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::uintptr_t kPage = 4096;
// AddressSanitizer's chunk header: a small block starts this far past the
// start of its chunk, so a chunk at a page start gives a block at this offset.
constexpr std::uintptr_t kWantedOffset = 16;
// The module's block size: blocks of it come from the same chunk size.
constexpr std::size_t kBlockBytes = 24;
constexpr int kNotPlaced = 3;
constexpr int kNoModule = 2;

// Blocks taken to move the allocator along; kept reachable, so that the
// leak check reports none of them.
std::array<void*, 4096> spacers{};

} // namespace

int main(int argc, char** argv)
{
    void* module = argc > 1 ? dlopen(argv[1], RTLD_NOW) : nullptr;
    auto slot = module ? reinterpret_cast<void* (*)()>(dlsym(module, "dtlsModuleSlot")) : nullptr;
    if (!slot) {
        std::fprintf(stderr, "dtls_exit_check: cannot load the module: %s\n", argc > 1 ? dlerror() : "no path");
        return kNoModule;
    }
    // A thread's blocks of one size follow each other at a fixed step: take
    // blocks until the next one lands at the wanted offset, which is where
    // the C library's allocation of the TLS block then goes.
    spacers[0] = std::malloc(kBlockBytes);
    std::intptr_t step = 0;
    for (size_t i = 1; i < spacers.size(); ++i) {
        spacers[i] = std::malloc(kBlockBytes);
        const auto last = reinterpret_cast<std::uintptr_t>(spacers[i]);
        step = static_cast<std::intptr_t>(last - reinterpret_cast<std::uintptr_t>(spacers[i - 1]));
        if ((last + step) % kPage == kWantedOffset)
            break;
    }
    const auto block = reinterpret_cast<std::uintptr_t>(slot());
    if (block % kPage != kWantedOffset) {
        std::fprintf(stderr, "dtls_exit_check: the TLS block landed at page offset %#lx, not %#lx\n",
                     static_cast<unsigned long>(block % kPage), static_cast<unsigned long>(kWantedOffset));
        return kNotPlaced;
    }
    return 0; // the leak check runs after this, with the block in place
}
