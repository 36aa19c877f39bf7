// qorJobBench.cpp (benchmarks)
// The job's resolver searching its folder (10 000 files in 100 subfolders, a name found in none,
// so both walk everything) against a plain recursive readdir walk comparing the same names.

#include "NRipJob.h"
#include "QorBenchSupport.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Builds a folder tree and times two searches of it for a name that is not there. The tree is made
// on the first call to jobFolder(), before the timing starts, and later calls return the same
// path. The baseline recurses with readdir, while the other side asks NRipJob::ResolveSource with
// a job opened on that folder.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
const char* const kSought = "Missing.tif";

const std::string& jobFolder()
{
    static const std::string folder = [] {
        const std::string root = scratchFolder("qorJobBench") + "/job";
        // An existing folder is simply kept and the files are rewritten empty, so a second run
        // ends with the same 100 x 100 tree.
        mkdir(root.c_str(), 0700);
        for (int f = 0; f < kFolders; ++f) {
            const std::string sub = root + "/folder" + std::to_string(f);
            mkdir(sub.c_str(), 0700);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const std::string file = sub + "/image" + std::to_string(i) + ".tif";
                if (FILE* out = fopen(file.c_str(), "w"))
                    fclose(out);
            }
        }
        return root;
    }();
    return folder;
}

// The plain walk: the first file whose name equals the sought one without case.
bool plainFind(const std::string& folder, const char* name, std::string& found)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool hit = false;
    while (dirent* entry = readdir(dir)) {
        // The entries for the folder itself and its parent are skipped, or the recursion would
        // keep re-entering the same folders.
        if (entry->d_name[0] == '.' &&
            (entry->d_name[1] == 0 || (entry->d_name[1] == '.' && entry->d_name[2] == 0)))
            continue;
        const std::string path = folder + "/" + entry->d_name;
        if (entry->d_type == DT_DIR) {
            // A hit below ends this level's loop too. Leaving by break rather than by return lets
            // closedir run on each level.
            if ((hit = plainFind(path, name, found)))
                break;
        }
        else if (strcasecmp(entry->d_name, name) == 0) {
            found = path;
            hit = true;
            break;
        }
    }
    closedir(dir);
    return hit;
}

void BM_ResolveSourceFolderSearch(benchmark::State& state)
{
    NPath folder(jobFolder() + "/");
    NRipJob job(folder, nullptr, nullptr, nullptr);
    // The tree has only folder0 to folder99, so neither the Textures folder nor the file name can
    // match.
    const std::string reference = std::string("Textures/") + kSought;
    compare(
        state,
        [&] {
            // The caller frees the result; starting from null makes that free harmless when
            // nothing is stored.
            char* result = nullptr;
            benchmark::DoNotOptimize(
                NRipJob::ResolveSource(reference.c_str(), reference.c_str(), &result, &job));
            free(result);
        },
        [&] {
            std::string found;
            benchmark::DoNotOptimize(plainFind(jobFolder(), kSought, found));
        });
}
BENCHMARK(BM_ResolveSourceFolderSearch)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
