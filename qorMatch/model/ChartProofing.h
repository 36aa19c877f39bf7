// ChartProofing.h (qormatch_model)
// Soft-proofing of a document's references through its output profile: each reference gets an
// improvement holding the colour the profile reproduces, with measurement number -1.

#pragma once

class qorMatchDocument;

namespace ChartProofing
{
// Adds a proofed colour to every reference; nothing happens without a profile location.
void proofColors(qorMatchDocument& document);
}
