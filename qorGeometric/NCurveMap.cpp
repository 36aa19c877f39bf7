// NCurveMap.cpp (qorGeometric)

#include "NCurveMap.h"

#include "NString.h"

// Gives the whole interface do-nothing bodies, so a derived map overrides just what it supports; a
// call that reaches RasterPoints8 or RasterPoints16 here gets true with its table unwritten.
QOR_IMPLEMENT_RUNTIME_CLASS(NCurveMap, NBaseObject)

NCurveMap::~NCurveMap() = default;

NCurveMap& NCurveMap::operator=(const NCurveMap&)
{
    return *this;
}

int NCurveMap::LoadFromStream(std::istream&)
{
    return 0;
}

int NCurveMap::LoadFromFile(std::string)
{
    return 0;
}

int NCurveMap::SaveToFile(std::string)
{
    return 0;
}

int NCurveMap::GetCurve(int, NCurvePoints&)
{
    return 0;
}

int NCurveMap::SetCurve(int, NCurvePoints&)
{
    return 0;
}

int NCurveMap::PushBackCurve(NCurvePoints&)
{
    return 0;
}

bool NCurveMap::RasterPoints8(int*, int)
{
    return true;
}

bool NCurveMap::RasterPoints16(int*, int)
{
    return true;
}

std::string NCurveMap::GetCurveID(int)
{
    // The text is made from -1, unlike NCurveLUT's empty text for an unknown index.
    return NString::StringWithInt(-1);
}

int NCurveMap::Count()
{
    return 0;
}
