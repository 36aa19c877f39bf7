// NCurve.h (qorGeometric)
// A curve set: one curve map, of the class that the kind of its file picks ("acv"), with curve
// lists read from and written to XML texts ("0,0;128,150;255,255", input then output).

#pragma once

#include "NBaseObject.h"
#include "NCurveMap.h"

#include <istream>
#include <string>
#include <vector>

class NDataContainer;
class NPath;
class NXML;

class NCurve : public NBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(NCurve)
public:
    // The most points a curve read from XML may hold.
    static const int kMaxXMLPoints = 256;

    // An empty ACV map.
    NCurve();
    // Without a map, then loaded; the result of the load is dropped.
    NCurve(std::istream& in, const char* ext);
    explicit NCurve(const NPath& path);
    explicit NCurve(NXML& xml);
    NCurve(const NCurve& other);
    // A new map of the other's class, assigned from it; no map when the other has none.
    NCurve& operator=(const NCurve& other);
    ~NCurve() override;

    // Load and save pick the map class by the lower-cased extension: an unknown one gives 0
    // and changes nothing. 0, -1 on failure, -2 no map, -3 the map is of another kind.
    virtual int LoadFromStream(std::istream& in, const char* ext);
    virtual int LoadFromFile(const NPath& path);
    // Reads "Curves" children (one curve each) or the main element's text; failures are
    // logged ("Curve parse error %d.") and leave the map as it was.
    virtual int LoadFromXML(NXML& xml);
    virtual bool GetPoints(NCurvePoints& points, int index);
    virtual bool SetPoints(NCurvePoints& points, int index);
    virtual bool PushBackCurve(NCurvePoints& points);
    // False without a map.
    virtual bool RasterPoints8(int* table, int index);
    virtual bool RasterPoints16(int* table, int index);
    virtual int SaveToFile(const NPath& path);
    // Writes curve index as the value of "Curve", creating the document when it is empty.
    virtual int SaveToXML(NXML& xml, int index);
    virtual int GetCurvesID(std::vector<std::string>& ids);
    // 0 ACV, -1 no map or another class.
    virtual int GetCurveType();
    virtual int Count();
    // The map itself; the set keeps it.
    virtual NCurveMap* map();
    // Parses the element's text into at most kMaxXMLPoints points of the arrays; -1 for a
    // longer list or on an exception.
    virtual int _loadCurveFromXML(NDataContainer& element, short* n, short* xs, short* ys);

private:
    NCurveMap* _newMap(const std::string& ext);

    NCurveMap* mMap = nullptr;
};
