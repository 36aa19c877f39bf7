// ScratchRoot.h (test support)
// A scratch folder per test program, made in the temporary folder ($TMPDIR, else /tmp) and
// removed at exit by the process that made it.

#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// The maker names the folder in the environment variable. A death-test child, which leaves
// with _exit or std::exit, finds it there and makes its own folder inside it (kNested) or uses
// it as it is (kShared), so that the parent's removal takes what the child left. The path is
// empty when the folder cannot be made; nothing is removed then. Make it before main, in the
// main thread, so that children see it in their environment.
class ScratchRoot
{
public:
    enum Child { kNested, kShared };

    ScratchRoot(const char* variable, const char* prefix, Child child)
    {
        const char* parent = std::getenv(variable);
        std::error_code error;
        const bool inParent =
            parent != nullptr && *parent == '/' && std::filesystem::is_directory(parent, error);
        if (inParent && child == kShared) {
            mPath = parent;
            return;
        }
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            inParent ? std::string(parent) + "/child-XXXXXX"
                     : std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/" +
                           prefix + "-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            return;
        mPath = pattern;
        if (!inParent) {
            mOwner = getpid();
            setenv(variable, mPath.c_str(), 1);
        }
    }
    ~ScratchRoot()
    {
        if (mOwner != getpid())
            return;
        std::error_code ignored;
        makeRemovable(mPath);
        std::filesystem::remove_all(mPath, ignored);
    }
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;

    const std::string& path() const { return mPath; }

private:
    // Gives the owner every right on the folder and the folders below it, which a test may have
    // taken away.
    static void makeRemovable(const std::filesystem::path& dir)
    {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (fs::directory_iterator it(dir, ignored), end; it != end; it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                makeRemovable(it->path());
    }

    std::string mPath;
    pid_t mOwner = 0;           // a forked child must not remove it
};
