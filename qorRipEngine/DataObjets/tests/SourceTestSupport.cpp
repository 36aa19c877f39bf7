// SourceTestSupport.cpp (qorRipEngine tests)

#include "SourceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

// Backs the source tests with a job, a source object and a scratch folder. The scripted object
// answers from its table and notes export calls without writing anything, while the folder does
// real file work. The record names NRipJob although the C++ base is NRipBaseObject, so a
// dynamic_cast to NRipJob fails.
QOR_IMPLEMENT_RUNTIME_CLASS(TestJob, NRipJob)

TestJob::~TestJob() = default;

int ScriptedObject::DataProvider(const char* key, char* buffer, unsigned long* length)
{
    auto found = keys.find(key);
    if (found == keys.end())
        return -1;
    // Cuts a long value to the caller's capacity, with no terminator: 10 bytes into a length of 4
    // copies 4 and still returns 0.
    const unsigned long n = std::min<unsigned long>(*length, found->second.size());
    std::memcpy(buffer, found->second.data(), n);
    *length = n;
    return 0;
}

int ScriptedObject::Export(NPath& folder, NString&, unsigned long flags, NRipBasePtrArray*)
{
    ++exports;
    exportFlags = flags;
    exportFolder = folder.Data(4);
    return 0;
}

ScratchFolder::ScratchFolder()
{
    std::string pattern = testing::TempDir() + "jobmodel-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp fills in the X's in place and needs a terminated string.
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        ADD_FAILURE() << "mkdtemp failed";
    path = std::string(buffer.data()) + "/";
}

ScratchFolder::~ScratchFolder()
{
    // An exception leaving a destructor would end the test run.
    try {
        NFile(path).Remove(true);
    }
    catch (...) {
    }
}

std::string ScratchFolder::Write(const std::string& relative, const std::string& content) const
{
    const std::string file = path + relative;
    NFile(NPath(file).Parent()).CreateFolders();
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

std::string ScratchFolder::Read(const std::string& relative) const
{
    // A missing file reads as empty text; Exists tells the two apart.
    std::ifstream in(path + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ScratchFolder::Exists(const std::string& relative) const
{
    return NFile(path + relative).Exists();
}
