// SpotFunctions.h (halftone)
// The spot functions of the AM screen: an order value for every cell position x, y in [-1, 1],
// with g the gap divided by the cell size. Positions are inked in ascending order of value.

#pragma once

using SpotFunction = double (*)(double x, double y, double g);

double fn_round_normal(double x, double y, double g);
double fn_round_gap(double x, double y, double g);
double fn_line(double x, double y, double g);
double fn_lineX(double x, double y, double g);
double fn_lineY(double x, double y, double g);
double fn_diamond(double x, double y, double g);
double fn_rhomboid(double x, double y, double g);
double fn_square(double x, double y, double g);
double fn_cross(double x, double y, double g);
double fn_euclidean(double x, double y, double g);
double fn_psDiamond(double x, double y, double g);
double fn_double(double x, double y, double g);
double fn_doubledot(double x, double y, double g);
double fn_cosinedot(double x, double y, double g);
double fn_inverteddouble(double x, double y, double g);
double fn_inverteddoubledot(double x, double y, double g);
double fn_invertedsimpledot(double x, double y, double g);
double fn_square_round(double x, double y, double g);
double fn_hexagon(double x, double y, double g);
double fn_hexagon_round(double x, double y, double g);
double fn_hexagon_round_gap(double x, double y, double g);
