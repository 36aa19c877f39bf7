// CStr2Ramp.h (halftone)
// A ramp string ("M0,0;L50,40;B...;") drawn into an integer table.

#pragma once

// Holds a ramp string in a fixed buffer inside the object, beside the period, maximum and gamma it
// is drawn with; CreateRamp is const, so one object can fill tables of different lengths and top
// values.
class CStr2Ramp
{
public:
    static constexpr int kMaxText = 2047;
    static constexpr int kMaxNumber = 127;

    CStr2Ramp(const char* text, double period, double maximum, double gamma);

    int CreateRamp(int* table, int length, int maxValue) const;

    void executeLineTo(double x0, double y0, double x1, double y1, int maxValue, int length,
                       int* table) const;
    void executeBezierTo(double x0, double y0, double x1, double y1, double x2, double y2,
                         double x3, double y3, int maxValue, int length, int* table) const;

private:
    long long _index(double x, int length) const;
    double _number(int& pos) const;
    double _wrap(double x, double current) const;

    char text[kMaxText + 1];
    double period;
    double maximum;
    double gamma;
};
