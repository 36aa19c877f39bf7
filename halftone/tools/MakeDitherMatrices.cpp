// MakeDitherMatrices.cpp (halftone tools)
// Writes DitherMatrices.cpp: the three dispersed-dot threshold matrices of the FM ditherers,
// made by void-and-cluster on a torus with a Gaussian filter measured in device space.
//
// Build and run from the repository root:
//   g++ -O2 -std=c++17 halftone/tools/MakeDitherMatrices.cpp -o /tmp/MakeDitherMatrices
//   /tmp/MakeDitherMatrices > halftone/DitherMatrices.cpp
// (or the CMake target halftoneMakeDitherMatrices, which is not built by default).
//
// Rules every matrix follows:
// - its pixels are ranked in the order a blue-noise pattern turns them on;
// - rank r of n pixels becomes the threshold r * 65536 / n, so every value 0..65535 occurs
//   (n is at least 65536);
// - the matrix is shifted on the torus so that the first pixel (threshold 0) is at (0, 0).
// A pixel stands for 1 horizontal unit and `aspect` vertical units (xres = aspect * yres), so
// distances along y count `aspect` times, and the pattern is isotropic on the device.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

namespace {

class VoidAndCluster
{
public:
    VoidAndCluster(int width, int height, double aspect)
        : W(width), H(height), N(width * height), energy(N, 0.0), pattern(N, 0)
    {
        // sigma 1.5 pixels of the denser axis, in device units so that dots stay round
        const double sigma = 1.5 * std::sqrt(aspect);
        rx = int(std::ceil(3.5 * sigma));
        ry = int(std::ceil(3.5 * sigma / aspect));
        rx = std::min(rx, (W - 1) / 2);
        ry = std::min(ry, (H - 1) / 2);
        for (int dy = -ry; dy <= ry; ++dy)
            for (int dx = -rx; dx <= rx; ++dx) {
                const double px = dx, py = dy * aspect;
                kernel.push_back(std::exp(-(px * px + py * py) / (2 * sigma * sigma)));
            }
    }

    std::vector<int> Ranks(unsigned seed)
    {
        std::vector<int> rank(N, -1);
        _initialPattern(seed);
        const std::vector<uint8_t> initial = pattern;
        const std::vector<double> initialEnergy = energy;
        int ones = 0;
        for (uint8_t p : pattern) ones += p;

        // phase 1: take the tightest clusters out of the initial pattern
        for (int r = ones - 1; r >= 0; --r) {
            const int i = _extreme(1, true);
            _set(i, 0);
            rank[i] = r;
        }
        pattern = initial;
        energy = initialEnergy;

        // phase 2: fill the largest voids up to half
        int r = ones;
        for (; r < N / 2; ++r) {
            const int i = _extreme(0, false);
            _set(i, 1);
            rank[i] = r;
        }
        // phase 3: fill the tightest clusters of the remaining zeros
        std::fill(energy.begin(), energy.end(), 0.0);
        for (int i = 0; i < N; ++i)
            if (!pattern[i])
                _splat(i, 1.0);
        for (; r < N; ++r) {
            const int i = _extreme(0, true);
            pattern[i] = 1;
            _splat(i, -1.0);
            rank[i] = r;
        }
        return rank;
    }

private:
    void _initialPattern(unsigned seed)
    {
        std::mt19937 gen(seed);
        std::uniform_int_distribution<int> pick(0, N - 1);
        for (int placed = 0; placed < N / 10;) {
            const int i = pick(gen);
            if (!pattern[i]) {
                _set(i, 1);
                ++placed;
            }
        }
        // move the tightest cluster into the largest void until the pattern is stable
        for (;;) {
            const int cluster = _extreme(1, true);
            _set(cluster, 0);
            const int hole = _extreme(0, false);
            if (hole == cluster) {
                _set(cluster, 1);
                break;
            }
            _set(hole, 1);
        }
    }

    void _set(int i, uint8_t value)
    {
        if (pattern[i] == value)
            return;
        pattern[i] = value;
        _splat(i, value ? 1.0 : -1.0);
    }

    void _splat(int i, double sign)
    {
        const int x0 = i % W, y0 = i / W;
        size_t k = 0;
        for (int dy = -ry; dy <= ry; ++dy) {
            const int y = (y0 + dy + H) % H;
            for (int dx = -rx; dx <= rx; ++dx, ++k) {
                const int x = (x0 + dx + W) % W;
                energy[size_t(y) * W + x] += sign * kernel[k];
            }
        }
    }

    // index of the pixel of the given state with the highest (or lowest) energy
    int _extreme(uint8_t state, bool highest) const
    {
        int best = -1;
        double value = highest ? -std::numeric_limits<double>::infinity()
                               : std::numeric_limits<double>::infinity();
        for (int i = 0; i < N; ++i) {
            if (pattern[i] != state)
                continue;
            const double e = energy[i];
            if (highest ? e > value : e < value) {
                value = e;
                best = i;
            }
        }
        return best;
    }

    int W, H, N;
    int rx = 0, ry = 0;
    std::vector<double> kernel;
    std::vector<double> energy;
    std::vector<uint8_t> pattern;
};

void writeMatrix(const char* name, int width, int height, double aspect, unsigned seed)
{
    VoidAndCluster vac(width, height, aspect);
    const std::vector<int> rank = vac.Ranks(seed);
    const int n = width * height;
    const int first = int(std::find(rank.begin(), rank.end(), 0) - rank.begin());
    const int fx = first % width, fy = first / width;

    std::printf("\nconst int32_t %s[%d * %d] = {", name, height, width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int src = ((y + fy) % height) * width + (x + fx) % width;
            const long long value = (long long)rank[src] * 65536 / n;
            std::printf("%s%lld,", x % 12 == 0 ? "\n    " : " ", value);
        }
    }
    std::printf("\n};\n");
}

} // namespace

int main()
{
    std::printf("// DitherMatrices.cpp (halftone)\n"
                "// Generated by tools/MakeDitherMatrices.cpp: do not edit.\n\n"
                "#include \"DitherMatrices.h\"\n");
    writeMatrix("DitherMatrix_1x1", 257, 257, 1.0, 1);
    writeMatrix("DitherMatrix_2x1", 367, 179, 2.0, 2);
    writeMatrix("DitherMatrix_4x1", 509, 131, 4.0, 4);
    return 0;
}
