// DitherMatrices.h (halftone)
// The dispersed-dot threshold matrices of the FM ditherers, stored row after row. Every value
// 0..65535 occurs and the entry at row 0, column 0 is 0. Made by tools/MakeDitherMatrices.cpp.

#pragma once

#include <cstdint>

constexpr int kDitherMatrix1x1Width = 257, kDitherMatrix1x1Height = 257;
constexpr int kDitherMatrix2x1Width = 367, kDitherMatrix2x1Height = 179;
constexpr int kDitherMatrix4x1Width = 509, kDitherMatrix4x1Height = 131;

extern const int32_t DitherMatrix_1x1[kDitherMatrix1x1Height * kDitherMatrix1x1Width];
extern const int32_t DitherMatrix_2x1[kDitherMatrix2x1Height * kDitherMatrix2x1Width];
extern const int32_t DitherMatrix_4x1[kDitherMatrix4x1Height * kDitherMatrix4x1Width];
