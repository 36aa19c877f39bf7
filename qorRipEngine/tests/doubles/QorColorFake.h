// QorColorFake.h (qorRipEngine tests)
// A recording stand-in for the colour library's coloration and filter functions. Linked into a
// test executable, its definitions take the place of libqorColor's: loads answer the sets the
// test has scripted, and every call is noted.

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace QorColorFake
{

// One coloration of a scripted set.
struct Coloration
{
    uint32_t checksum = 1;
    std::string digital;                // the "Coloration" element's "Digital"; empty: absent
};

// A scripted coloration set: what a load hands out (each load gets its own copy).
struct Set
{
    std::vector<Coloration> colorations;
    std::map<std::string, std::string> data;    // dotted key -> answer
    std::string profiles;                       // the "Profiles" sub-object as XML text
};

// A filter the fake hands out; tests may look into it through the handle.
struct Filter
{
    int serial = 0;
    bool prepared = false;
    uint32_t preparedChecksum = 0;
    void* inkScheme = nullptr;
    unsigned space = 0;
    unsigned short depth = 0;
    int mode = 0;
    unsigned stages = 0;
};

// Scripted answers.
extern std::map<std::string, Set> streams;          // embedded text -> set
extern std::map<std::string, Set> files;            // file path -> set
extern std::map<std::string, std::string> profiles; // alias or name -> profile path
extern int propagateResult;
extern int prepareResult;

// Notes of the calls, in order: the function name without its prefix, then its arguments.
extern std::vector<std::string> calls;
extern int liveSets;
extern int liveFilters;

// Forgets the script, the notes and the counts.
void Reset();
// The notes whose text begins with `prefix`.
std::vector<std::string> CallsOf(const std::string& prefix);

} // namespace QorColorFake
