// NOutputDuvEve.cpp (qorRipEngine)

#include "NOutputDuvEve.h"

// Gives output module readers their neutral defaults: cloning copies nothing, assignment goes
// through the virtual Clone, and no transformations are reported unless a reader overrides that
// answer.
QOR_IMPLEMENT_RUNTIME_CLASS(NOutputDuvEve, NBaseObject)

NOutputDuvEve::~NOutputDuvEve() = default;

NOutputDuvEve& NOutputDuvEve::operator=(NOutputDuvEve& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

void NOutputDuvEve::Clone(NOutputDuvEve&)
{
}

void NOutputDuvEve::SetData(NDataContainer* container)
{
    data = container;
}

bool NOutputDuvEve::GetOutputTransformationsXML(NDataContainerArray&)
{
    return false;
}
