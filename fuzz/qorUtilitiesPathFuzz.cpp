// qorUtilitiesPathFuzz.cpp (fuzz)
// Outside text as paths: every operation of the parse-and-write cycle, the relations between
// two paths and file-name validation. Nothing but the documented assertion may escape.

#include "NPath.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <string>

namespace {

void changeOnce(const NPath& path, const std::string& argument, int step)
{
    NPath p(path);
    switch (step) {
    case 0: p.MakeDirectory(); break;
    case 1: p.MakeFile(); break;
    case 2: p.MakeParent(); break;
    case 3: p.Append(argument); break;
    case 4: p.Resolve(argument); break;
    case 5: p.PushDirectory(argument); break;
    case 6: p.SetFileName(argument); break;
    case 7: p.SetBaseName(argument); break;
    case 8: p.SetExtension(argument); break;
    case 9: p.SetDevice(argument); break;
    case 10: p.ConvertStyle(argument.size() % 5); break;
    case 11: p.Parse(argument); break;
    case 12: p.ParseDirectory(argument); break;
    case 13: p.MakeAbsolute(NPath(argument)); break;
    default:
        try {
            p.PopDirectory();
        }
        catch (const Poco::AssertionViolationException&) {
            // A path without directories: the documented failure.
        }
    }
}

void queries(const NPath& path)
{
    int depth = path.Depth();
    for (int i = 0; i <= depth; ++i)
        path.Directory(i);
    path.IsDirectory();
    path.IsAbsolute();
    path.GetDevice();
    path.GetFileName();
    path.GetBaseName();
    path.GetExtension();
    for (int style = 0; style <= 4; ++style)
        path.ToString(style);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int encoding = data[0] % 6;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string::size_type split = rest.find('\n');
    const std::string text = rest.substr(0, split);
    const std::string argument = split == std::string::npos ? "" : rest.substr(split + 1);

    NPath path(text, encoding);
    queries(path);
    for (int step = 0; step <= 14; ++step)
        changeOnce(path, argument, step);

    NPath other(argument, encoding);
    path.Relative(other);
    path.ParentOf(other);
    NPath named(path);
    bool valid = named.ValidateFileName();
    // A name that was mended holds none of the replaced characters.
    if (!valid && named.GetFileName().Data().find_first_of("\"*/:<>?\\|") != std::string::npos
        && named.Encoding() == path.Encoding() && encoding == 4)
        __builtin_trap();
    return 0;
}
