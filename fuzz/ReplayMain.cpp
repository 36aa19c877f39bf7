// ReplayMain.cpp (fuzz)
// Runs a fuzz entry point once over each file named on the command line, or over every file
// of a named folder, for compilers without libFuzzer. Under the leak checker, each input is
// checked for leaks right after it ran, while the code under test still holds what it keeps
// across inputs, as libFuzzer checks: a leak stops the replay with exit status 77.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define QOR_REPLAY_LEAK_CHECK 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define QOR_REPLAY_LEAK_CHECK 1
#endif
#ifdef QOR_REPLAY_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void replay(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
#ifdef QOR_REPLAY_LEAK_CHECK
    if (__lsan_do_recoverable_leak_check() != 0) {
        std::fprintf(stderr, "leak after %s\n", file.string().c_str());
        std::fflush(nullptr);
        std::exit(77);
    }
#endif
}

} // namespace

int main(int argc, char** argv)
{
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    replay(entry.path());
                    ++count;
                }
            }
        } else {
            replay(path);
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
