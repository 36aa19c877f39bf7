// NSegment.h (qorGeometric)
// A segment between two end points, on its supporting line, with its bounding box.

#pragma once

#include "NLine.h"

#include <cstdint>

class NSegment : public NLine
{
    QOR_DECLARE_CREATABLE_CLASS(NSegment)

public:
    NSegment();
    NSegment(double x1, double y1, double x2, double y2);
    ~NSegment() override;

    void Clone(NBaseObject& source) override;

    void RedefineByPoints(double x1, double y1, double x2, double y2) override;
    // Codes read as signed 16-bit: 0 crossing on the segment(s), 1 same line (or same segment),
    // 2 parallel, 0x8000 the lines cross outside, 0x8001 collinear but different segments.
    int Intersect(NLine* line, double* x, double* y) override;
    virtual void GetLimits(double* x1, double* y1, double* x2, double* y2) const;
    virtual void GetRange(double* xmin, double* ymin, double* xmax, double* ymax) const;
    virtual bool PtInSegment(double x, double y, double tolerance) const;
    virtual int Intersect(NSegment* other, double* x, double* y);

    static constexpr int kOutside = 0x8000;
    static constexpr int kOverlapping = 0x8001;

private:
    bool _InBox(double x, double y) const;

    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    double xmin = 0;
    double ymin = 0;
    double xmax = 0;
    double ymax = 0;
};
