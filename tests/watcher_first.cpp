// Windows only: GoogleTest starts a watcher thread the first time a thread uses its
// thread-local state (SCOPED_TRACE, a failed assertion). 32-bit Wine kills the whole process
// with SIGSEGV when the process ends while a new thread is still starting, so a test that ends
// a millisecond after its first SCOPED_TRACE would sometimes crash after passing. Start the
// watcher before the first test and wait until it runs code of this program: a new thread
// calls the program's TLS callbacks once the system's libraries have taken it in. The wait is
// bounded by time, so that a GoogleTest that starts no thread here costs a second, not a hang.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<unsigned> threads_attached{0};

void NTAPI on_thread(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH)
        threads_attached.fetch_add(1);
}

class watcher_first final : public testing::Environment {
    void SetUp() override {
        unsigned before = threads_attached.load();
        { testing::ScopedTrace start(__FILE__, __LINE__, "starts GoogleTest's watcher thread"); }
        const ULONGLONG end = GetTickCount64() + 1000;
        while (threads_attached.load() == before && GetTickCount64() < end)
            Sleep(1);
    }
};

testing::Environment *const environment = testing::AddGlobalTestEnvironment(new watcher_first);

} // namespace

extern "C" __attribute__((section(".CRT$XLB"), used))
const PIMAGE_TLS_CALLBACK ar2bmp_tests_tls_callback = on_thread;
