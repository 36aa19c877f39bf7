// TChebFit.h (qorGeometric)
// Values of a curve given by samples with increasing x: polynomial through all samples,
// piecewise linear, or smooth (a cubic Bezier per interval). Outside the samples the linear and
// smooth forms give the end sample's y.

#pragma once

#include "TBezier.h"

class TChebFit
{
public:
    // Neville's algorithm; dy (may be null) receives the last correction. n <= 0 gives 0.
    static double polint(double* xs, double* ys, int n, double x, double* dy);
    static double linint(double* xs, double* ys, int n, double x);
    static double linint(unsigned short* xs, unsigned short* ys, int n, double x);
    static double linint(unsigned char* xs, unsigned char* ys, int n, double x);
    // The curve of the interval that holds x; i its index, t the fraction of x within it.
    static TBezier calcularBezier(double* xs, double* ys, int n, double x, int& i, double& t);
    static double smoothint(double* xs, double* ys, int n, double x);
};
