// CMMProfileStore.h (qorCMM)
// The process-wide profiles: built-ins and aliases, the cache of locked profiles, the working
// profiles, the profile folders and the monitor profile.

#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qorCMM {

class CMMProfile;

namespace CMMProfileStore {

// Each function that gives a profile gives a new reference, or null.
CMMProfile* Alias(const std::string& name);            // "@sRGB" ...; without regard to case
CMMProfile* Standard(int id);
CMMProfile* FromFile(const char* path);                // path text as the interface takes it
CMMProfile* FromFileName(const char* name);
CMMProfile* FromName(const char* name);
CMMProfile* Monitor();
bool MonitorFile(std::string& path);

void Lock(CMMProfile* profile);
CMMProfile* Cached(uint32_t checksum);

bool SetWorking(CMMProfile* profile, int space);
CMMProfile* Working(int space);

// Calls visit for each readable ICC file of the folders until it returns true.
void Enumerate(const std::function<bool(CMMProfile*, const std::string&)>& visit);

// The readings of a path or name text: without a byte-order mark, UTF-8 first (when valid),
// then Mac OS Roman. Exposed for the tests.
void Readings(const char* text, std::string& first, std::string& second);

} // namespace CMMProfileStore
} // namespace qorCMM
