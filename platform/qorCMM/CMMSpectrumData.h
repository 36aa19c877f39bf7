// CMMSpectrumData.h (qorCMM)
// CIE observers, illuminants and daylight components at 5 nm from 380 to 780 nm.

#pragma once

namespace qorCMM {
namespace CMMSpectrumData {

constexpr int kFirstNm = 380;
constexpr int kStepNm = 5;
constexpr int kBands = 81;

extern const double kX2[kBands], kY2[kBands], kZ2[kBands];        // 1931, 2 degrees
extern const double kX10[kBands], kY10[kBands], kZ10[kBands];     // 1964, 10 degrees
extern const double kA[kBands], kB[kBands], kC[kBands];
extern const double kF2[kBands], kF7[kBands], kF11[kBands];
extern const double kS0[kBands], kS1[kBands], kS2[kBands];        // daylight components

} // namespace CMMSpectrumData
} // namespace qorCMM
