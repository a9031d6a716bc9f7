// A library with a thread_local of its own, loaded with dlopen by
// dtls_exit_check: each thread's copy lives in a block of dynamic TLS that
// the C library allocates on the thread's first use.

namespace {

// Small enough for the allocator's 48-byte chunks.
constexpr int kSlotBytes = 24;
thread_local char slot[kSlotBytes];

} // namespace

extern "C" void* dtlsModuleSlot()
{
    return slot;
}
