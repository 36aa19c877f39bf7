// PdfCallbackRegistry.h (qorPDF)
// The colour callbacks a host registered: a settings text may name only these.

#pragma once

#include "qorPDF.h"

namespace qorpdf {

class PdfCallbackRegistry
{
public:
    static void Add(qorPDF_ColorCallback fn, void* user);
    static void Remove(qorPDF_ColorCallback fn, void* user);
    // The registered function at that address with that user pointer, or null.
    static qorPDF_ColorCallback Find(void* fnAddress, void* user);
};

}  // namespace qorpdf
