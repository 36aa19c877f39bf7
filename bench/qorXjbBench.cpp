// qorXjbBench.cpp (benchmarks)
// Packed job archives: a 200 MB job folder packed into a stored archive as the job export
// packs it, against Info-ZIP's `zip -r -0` of the same folder, and unpacked as an archive job
// unpacks it, against `unzip` of the same archive: what a user would do instead, on the same
// volume, timed in turns. The pack also reports minizip's own share: the same bytes handed to
// minizip's stored writer with a file that keeps nothing, the least any pack through minizip
// can take.

#include "NRipJobXJB.h"
#include "NZipFile.h"

#include "QorTakeTurns.h"

#include <benchmark/benchmark.h>
#include <minizip/zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

double seconds(void (*work)(const std::string&, const std::string&), const std::string& a,
               const std::string& b)
{
    const auto t0 = std::chrono::steady_clock::now();
    work(a, b);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        std::abort();
}

// Info-ZIP's stored pack of the folder, entries named from its parent as the export names them,
// without entries for the folders, which the export does not write either.
void zipStored(const std::string& folder, const std::string& archive)
{
    fs::remove(archive);
    const fs::path job = fs::path(folder).parent_path();
    run("cd '" + job.parent_path().string() + "' && zip -q -r -0 -D '" + archive + "' '" +
        job.filename().string() + "'");
}

void unzipAll(const std::string& archive, const std::string& folder)
{
    fs::remove_all(folder);
    run("unzip -q '" + archive + "' -d '" + folder + "'");
}

void pack(const std::string& folder, const std::string& archive)
{
    fs::remove(archive);
    NZipFile zip(archive, "", true);
    if (zip.Add(folder, 0) != 0)
        std::abort();
}

// Opens the archive as a job into an emptied extraction folder and unpacks everything.
void unpack(const std::string& archive, const std::string& extracted)
{
    fs::remove_all(extracted);
    NPath path(archive, 4);
    NRipJobXJB job(path, nullptr, nullptr, nullptr);
    job.ExtractXJBAllFiles();
    if (!job.AllExtracted())
        std::abort();
}

// The entry names of an archive as Info-ZIP lists them, sorted.
std::vector<std::string> entries(const std::string& archive)
{
    std::vector<std::string> names;
    FILE* listing = ::popen(("unzip -Z1 '" + archive + "'").c_str(), "r");
    if (!listing)
        std::abort();
    char line[4096];
    while (std::fgets(line, sizeof line, listing))
        names.emplace_back(line);
    ::pclose(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// Every file under a folder, by its path there, with its size.
std::map<std::string, std::uintmax_t> files(const std::string& folder)
{
    std::map<std::string, std::uintmax_t> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            found[fs::relative(entry.path(), folder).string()] = entry.file_size();
    return found;
}

std::string extractionFolder(const std::string& archive)
{
    NPath path(archive, 4);
    NRipJobXJB job(path, nullptr, nullptr, nullptr);
    return job.GetFolder().Data(4);
}

// minizip's file functions over a file that keeps nothing: only the position moves.
struct Discarding
{
    static voidpf open(voidpf opaque, const void*, int) { return opaque; }
    static uLong read(voidpf, voidpf, void*, uLong) { return 0; }
    static uLong write(voidpf, voidpf handle, const void*, uLong size)
    {
        static_cast<Discarding*>(handle)->position += size;
        return size;
    }
    static ZPOS64_T tell(voidpf, voidpf handle)
    {
        return static_cast<Discarding*>(handle)->position;
    }
    static long seek(voidpf, voidpf handle, ZPOS64_T offset, int origin)
    {
        if (origin != ZLIB_FILEFUNC_SEEK_SET)
            return -1;
        static_cast<Discarding*>(handle)->position = offset;
        return 0;
    }
    static int close(voidpf, voidpf) { return 0; }
    static int error(voidpf, voidpf) { return 0; }

    ZPOS64_T position = 0;
};

// The seconds minizip's stored writer takes over `megabytes` of bytes already in memory, in
// 1 MiB calls as the pack makes them: its copy into its buffer and its CRC-32.
double minizipStored(long megabytes)
{
    Discarding file;
    zlib_filefunc64_def functions = {Discarding::open, Discarding::read, Discarding::write,
                                     Discarding::tell, Discarding::seek, Discarding::close,
                                     Discarding::error, &file};
    std::vector<char> block(1 << 20);
    unsigned state = 7;
    for (char& c : block) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    const auto t0 = std::chrono::steady_clock::now();
    zipFile archive = zipOpen2_64("discarded", APPEND_STATUS_CREATE, nullptr, &functions);
    zip_fileinfo info = {};
    if (archive == nullptr
        || zipOpenNewFileInZip3_64(archive, "source", &info, nullptr, 0, nullptr, 0, nullptr, 0,
                                   0, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0)
               != ZIP_OK)
        std::abort();
    for (long i = 0; i < megabytes; ++i)
        if (zipWriteInFileInZip(archive, block.data(), unsigned(block.size())) != ZIP_OK)
            std::abort();
    if (zipCloseFileInZip(archive) != ZIP_OK || zipClose(archive, nullptr) != ZIP_OK)
        std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A job folder of `megabytes` in four image-like files of random bytes, and the job file;
// with `pages`, instead a small preview and information file for each page. The whole tree
// lives in a scratch folder, which also serves as the temporary folder.
struct JobFolder
{
    explicit JobFolder(long megabytes, long pages = 0)
    {
        // The first folder's base: each scratch folder replaces TMPDIR while it lives.
        static const std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        std::string pattern = base + "/qorxjbbench-XXXXXX";
        if (!::mkdtemp(&pattern[0]))
            return;
        root = pattern;
        setenv("TMPDIR", root.c_str(), 1);
        job = root + "/work/Job/";
        fs::create_directories(job + "images");
        std::ofstream(job + "Job.xml") << "<Job><Output/></Job>";
        archive = root + "/work/Job.xjb";
        if (pages > 0) {
            fs::create_directories(job + "_preview");
            fs::create_directories(job + "_info");
            const std::string page(4096, 'p');
            for (long i = 0; i < pages; ++i) {
                std::ofstream(job + "_preview/page_" + std::to_string(i) + ".jpg") << page;
                std::ofstream(job + "_info/page_" + std::to_string(i) + ".xml") << page;
            }
            return;
        }
        std::vector<char> block(1 << 20);
        unsigned state = 1;
        for (int file = 0; file < 4; ++file) {
            std::ofstream out(job + "images/source" + std::to_string(file) + ".tif",
                              std::ios::binary);
            for (long i = 0; i < megabytes / 4; ++i) {
                for (char& c : block) {
                    state = state * 1103515245u + 12345u;
                    c = static_cast<char>(state >> 24);
                }
                out.write(block.data(), std::streamsize(block.size()));
            }
        }
    }
    ~JobFolder()
    {
        if (!root.empty())
            fs::remove_all(root);
    }

    std::string root;
    std::string job;
    std::string archive;
};

void BM_PackAgainstZip(benchmark::State& state)
{
    JobFolder folder(state.range(0));
    if (folder.root.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string zipped = folder.root + "/zipped.zip";
    const auto [ours, plain] = takeTurns(
        state, [&] { return seconds(pack, folder.job, folder.archive); },
        [&] { return seconds(zipStored, folder.job, zipped); });
    // Both packed the same files under the same names.
    if (entries(folder.archive) != entries(zipped) || entries(zipped).empty()) {
        state.SkipWithError("the archives hold different entries");
        return;
    }
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["plain_s"] = plain / double(state.iterations());
    state.counters["ratio"] = ours / plain;      // target: at most 1.5
    double floor = 0;
    for (int run = 0; run < 3; ++run)
        floor += minizipStored(state.range(0));
    state.counters["minizip_s"] = floor / 3;
    state.counters["minizip_ratio"] = floor / 3 / (plain / double(state.iterations()));
}

void unpackAgainstUnzip(benchmark::State& state, const JobFolder& folder)
{
    if (folder.root.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    pack(folder.job, folder.archive);
    const std::string extracted = extractionFolder(folder.archive);
    const std::string unzipped = folder.root + "/unzipped";
    const auto [ours, plain] = takeTurns(
        state, [&] { return seconds(unpack, folder.archive, extracted); },
        [&] { return seconds(unzipAll, folder.archive, unzipped); });
    // Both unpacked the same files at the same sizes.
    if (files(extracted) != files(unzipped) || files(unzipped).empty()) {
        state.SkipWithError("the unpacked folders differ");
        return;
    }
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["plain_s"] = plain / double(state.iterations());
    state.counters["ratio"] = ours / plain;      // target: at most 1.5
}

void BM_UnpackAgainstUnzip(benchmark::State& state)
{
    unpackAgainstUnzip(state, JobFolder(state.range(0)));
}

// A long job: its pages' previews and information files, entry by entry.
void BM_UnpackManyAgainstUnzip(benchmark::State& state)
{
    unpackAgainstUnzip(state, JobFolder(0, state.range(0)));
}

}  // namespace

BENCHMARK(BM_PackAgainstZip)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_UnpackAgainstUnzip)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_UnpackManyAgainstUnzip)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);
