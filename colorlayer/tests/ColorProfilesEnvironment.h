// ColorProfilesEnvironment.h (qorOlderLayer tests)
// A private profile folder made with lcms2 before any test runs: the module's folder setting
// points at it and the standard folders at empty ones, so the installed profiles are known.

#pragma once

#include <string>
#include <vector>

namespace ColorProfiles {

// Descriptions of the installed test profiles.
extern const char* const kSmallGamut;       // RGB, primaries near white, D65 white
extern const char* const kPlainRGB;         // sRGB primaries

std::string Folder();
std::string PathOf(const char* fileName);
// The ICC bytes of a fresh sRGB profile with the given description.
std::vector<unsigned char> SRGBBytes(const char* description);

} // namespace ColorProfiles
