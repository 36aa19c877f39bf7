// NColorConversion.cpp (qorRipEngine)

#include "NColorConversion.h"

QOR_IMPLEMENT_RUNTIME_CLASS(NColorConversion, NBaseObject)

NColorConversion::NColorConversion() = default;

NColorConversion::~NColorConversion() = default;
