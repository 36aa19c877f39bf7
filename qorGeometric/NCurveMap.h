// NCurveMap.h (qorGeometric)
// The interface of every curve map: a numbered list of tone curves that loads, saves, edits
// point lists and rasterises one curve into a table of 256 or 65536 entries.

#pragma once

#include "NBaseObject.h"

#include <istream>
#include <list>
#include <string>
#include <utility>

// One curve: points in their given order, first = output, second = input.
using NCurvePoints = std::list<std::pair<short, short>>;

// The base keeps no curve: every operation reports success and changes nothing.
class NCurveMap : public NBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(NCurveMap)
public:
    ~NCurveMap() override;

    virtual NCurveMap& operator=(const NCurveMap& other);
    virtual int LoadFromStream(std::istream& in);
    // Paths are UTF-8.
    virtual int LoadFromFile(std::string path);
    virtual int SaveToFile(std::string path);
    virtual int GetCurve(int index, NCurvePoints& points);
    virtual int SetCurve(int index, NCurvePoints& points);
    virtual int PushBackCurve(NCurvePoints& points);
    virtual bool RasterPoints8(int* table, int index);
    virtual bool RasterPoints16(int* table, int index);
    virtual std::string GetCurveID(int index);
    virtual int Count();

protected:
    NCurveMap() = default;
    NCurveMap(const NCurveMap& other) = default;
};
