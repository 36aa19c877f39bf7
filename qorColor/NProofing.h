// NProofing.h (qorColor)
// The soft-proof settings (element "ProofingInfo"): a profile reference with paper white, black
// ink and gamut warning.

#pragma once

#include "NProfile.h"

class NProofing : public NProfile
{
    QOR_DECLARE_CREATABLE_CLASS(NProofing)
public:
    NProofing();
    explicit NProofing(int engine);
    NProofing(const char* text, unsigned length, int engine);
    NProofing(NXML& element, int engine);
    NProofing(const NProofing& other);
    NProofing& operator=(const NProofing& other);

    std::string MainKey() override;
    void UpdateChecksum(NChecksum* checksum) override;

private:
    void _initProofing();
};
