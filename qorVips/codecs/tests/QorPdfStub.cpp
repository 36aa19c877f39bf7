// QorPdfStub.cpp (qorVips codecs tests)
// A PDF library that lacks qorPDF_getRect: the binding must refuse it.

#include "qorExport.h"

#include <cstddef>

QOR_API int qorPDF_isValid(const char*) { return 1; }
QOR_API int qorPDF_getPages(const char*) { return 1; }
QOR_API void* qorPDF_createRenderer(const char*, const char*, int) { return nullptr; }
QOR_API int qorPDF_getSizes(void*, int*, int*, int*, float*, float*, int*, int*, size_t*)
{
    return 0;
}
QOR_API long qorPDF_getOutputProfile(void*, void**) { return 0; }
QOR_API int qorPDF_closeRenderer(void**) { return 0; }
