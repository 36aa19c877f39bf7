// NInkScheme.h (qorColor)
// An ink scheme (element "PrintScheme"): the inks of one printer set-up, its output profile
// and the configuration of the separation engine that turns RGB into these inks.

#pragma once

#include "NColorBaseXML.h"
#include "NInkColor.h"
#include "NPath.h"
#include "NVantelCfg.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class NInkScheme : public NColorBaseXML
{
    QOR_DECLARE_CREATABLE_CLASS(NInkScheme)
public:
    NInkScheme();
    // The trailing ints are engine numbers, accepted and not used.
    NInkScheme(NPath file, int);
    NInkScheme(const char* text, unsigned length, NPath* file, int);
    NInkScheme(NXML& element, NPath* file, int);
    NInkScheme(const NInkScheme& other);
    NInkScheme& operator=(const NInkScheme& other);
    ~NInkScheme() override;

    std::string MainKey() override;
    NXML* Data() override;
    // Loads without a scheme file, so no output profile is loaded.
    int SetData(NXML& element) override;
    bool Empty() override;
    void UpdateChecksum(NChecksum* checksum) override;
    // True when the document's root is "PrintScheme".
    virtual bool Valid();

    size_t Size() const { return mInks.size(); }
    // A copy of ink i; past the inks, a default ink.
    NInkColor operator[](unsigned i) const;
    // out[i] is the ink's attribute as an integer, -1 where absent; -1 without writing when
    // count is below the number of inks, else 0.
    int ID(int* out, size_t count);
    int VantelPosition(int* out, size_t count);
    NVantelCfg VantelCfg() const { return mVantel; }
    NPath Path() const { return mPath; }
    // The output profile named by "OutputProfile" (not retained); null when none was loaded.
    void* OutputProfileAddr() const { return mOutputProfile; }
    uint32_t Checksum();

private:
    int _load(NXML& element, NPath* file);
    void _loadInks(const std::string& root);
    void _loadOutputProfile(const std::string& root, NPath* file);
    int _integers(const char* name, int* out, size_t count);
    void _copyScheme(const NInkScheme& other);
    void _releaseProfile();

    NPath mPath;
    void* mOutputProfile = nullptr;
    std::vector<NInkColor> mInks;
    NVantelCfg mVantel;
};
