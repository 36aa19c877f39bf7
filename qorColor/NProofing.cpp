// NProofing.cpp (qorColor)

#include "NProofing.h"

#include "NChecksum.h"

// Extends the profile reference to the "ProofingInfo" element with six further defaults and their
// share of the checksum. The constructors pass the element name to NProfile, which creates the
// defaults element, and only then does _initProofing add to it. Copying leaves the handle and the
// engine to NProfile.
QOR_IMPLEMENT_CREATABLE_CLASS(NProofing, NProfile)

namespace {

const char* const kProofingInfo = "ProofingInfo";

struct Default
{
    const char* name;
    const char* value;
};

const Default kProofingDefaults[] = {
    {"Active", "N"},        {"BlackInk", "Y"},     {"WhitePaper", "Y"},
    {"ShowGammut", "N"},    {"GammutSpace", "RGB"}, {"GammutColor", "255,0,0"},
};

// The proofing attributes a checksum reads, after those of the profile reference.
const char* const kChecksumAttributes[] = {"Active",      "BlackInk",    "WhitePaper",
                                           "GammutColor", "GammutSpace", "ShowGammut"};

}   // namespace

NProofing::NProofing() : NProfile(0, std::string(kProofingInfo))
{
    _initProofing();
}

NProofing::NProofing(int engine) : NProfile(engine, std::string(kProofingInfo))
{
    _initProofing();
}

NProofing::NProofing(const char* text, unsigned length, int engine)
    : NProfile(text, length, engine, kProofingInfo)
{
    _initProofing();
}

NProofing::NProofing(NXML& element, int engine) : NProfile(element, engine, kProofingInfo)
{
    _initProofing();
}

NProofing::NProofing(const NProofing& other) : NProfile(other)
{
}

NProofing& NProofing::operator=(const NProofing& other)
{
    NProfile::operator=(other);
    return *this;
}

std::string NProofing::MainKey()
{
    return kProofingInfo;
}

void NProofing::UpdateChecksum(NChecksum* checksum)
{
    // The inherited texts go in first; changing this order, or that of the names below, would
    // change the checksum of unchanged settings.
    NProfile::UpdateChecksum(checksum);
    for (const char* name : kChecksumAttributes)
        checksum->Update(_text(name));
}

void NProofing::_initProofing()
{
    // Needs the element that _initDefaults created under this same key.
    for (const Default& entry : kProofingDefaults)
        mDefaults.SetAttributeForKey(kProofingInfo, entry.name, entry.value);
}
