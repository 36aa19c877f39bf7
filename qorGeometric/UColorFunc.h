// UColorFunc.h (qorGeometric)
// Stateless colour functions: 8-bit (256 entries) and 16-bit (65536 entries) tables for gamma,
// dot gain, levels and ink curves, scalar interpolation kernels and an ink-solidity measure.
// Every double-to-integer conversion of the table makers saturates (NaN gives the lower bound).

#pragma once

#include "NItemLUT.h"

#include <list>

class UColorFunc
{
public:
    static int GenerarTaulaGamma(unsigned char* t, double g);
    static int GenerarTaulaGamma(unsigned short* t, double g);
    static int GenerarTaulaDotGain(unsigned char* t, double p, double gain);
    static int GenerarTaulaDotGain(unsigned short* t, double p, double gain);
    // Ink tables from points sorted by input: mode 0 straight lines, otherwise smooth; factor
    // scales the values. The 8-bit table is reversed, the 16-bit one reversed and complemented.
    // Fewer than two points leave t untouched. Entries outside the points take the end
    // point's output.
    static int CalcularTaulaTinta(std::list<NItemLUT>* points, unsigned char* t, int mode,
                                  double factor);
    static int CalcularTaulaTinta(std::list<NItemLUT>* points, unsigned short* t, int mode,
                                  double factor);
    // Levels from percentages; unless black < mid < white the table is left untouched.
    static void CalcularTaulaNivells(int black, int mid, int white, unsigned char* t);
    static void CalcularTaulaNivells(int black, int mid, int white, unsigned short* t);

    static int Linear_Interpolate(int a, int b, double x);
    static unsigned char Linear_Interpolate_BYTE(unsigned char a, unsigned char b, double x);
    static unsigned short Linear_Interpolate_CLRINT(unsigned short a, unsigned short b, double x);
    // Above 1 the mirrored branch a + (1 - x)(b - a).
    static double Linear_Interpolate(double a, double b, double x);
    static double Linear_Interpolate(double a, double b, int i, int n);
    static unsigned char Linear_Interpolate_BYTE(unsigned char a, unsigned char b, int i, int n);
    static unsigned short Linear_Interpolate_CLRINT(unsigned short a, unsigned short b, int i,
                                                    int n);
    static int Cosine_Interpolate(int a, int b, double x);
    static double Cosine_Interpolate(double a, double b, double x);
    static double Soft_Interpolate(double a, double b, double x);
    static int Soft_Interpolate(int a, int b, double x);
    static int Cubic_Interpolate(int y0, int y1, int y2, int y3, double mu);
    static double Cubic_Interpolate(double y0, double y1, double y2, double y3, double mu);

    // 0 when no value equals the largest (a NaN among them) or the largest is 0.
    static double CalcularSolitudTinta(double p, double q, double r, double s, double total);
    static unsigned uipow(unsigned a, unsigned n);
    static double fLab(double t);
};
