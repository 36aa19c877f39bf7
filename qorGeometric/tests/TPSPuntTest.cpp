// TPSPuntTest.cpp (qorGeometric tests)

#include "CAD/Geom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

struct Node
{
    double x, y;
    int flags;
};

std::vector<Node> nodesOf(const TPSPunt* path, int n)
{
    std::vector<Node> nodes;
    for (int i = 0; i < n; ++i)
        nodes.push_back(Node{path[i].x, path[i].y, path[i].flags});
    return nodes;
}

bool operator==(const Node& a, const Node& b)
{
    return a.x == b.x && a.y == b.y && a.flags == b.flags;
}

std::ostream& operator<<(std::ostream& out, const Node& n)
{
    return out << '(' << n.x << ',' << n.y << " flags " << n.flags << ')';
}

const TPSPunt kSentinel(-99, -99, 0xFFFF);

// Kinds: 0 start, 1 and 2 control points, 3 curve end, 4 line end; smoothness in bits 3-4.
std::vector<TPSPunt> closedSquare()
{
    return {{0, 0, 0}, {0, 1, 4}, {1, 1, 4}, {1, 0, 4}, {0, 0, 4}};
}

double cross(const TPSPunt& a, const TPSPunt& b, const TPSPunt& c)
{
    return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
}

} // namespace

TEST(TPSPunt, BuildersWriteOnlyWithRoomForEveryNode)
{
    std::vector<TPSPunt> out(13, kSentinel);
    EXPECT_EQ(TPSPunt::CrearRectangle(1, 2, 3, 4, out.data(), 4), 5);
    EXPECT_EQ(out[0].flags, 0xFFFF);
    EXPECT_EQ(TPSPunt::CrearRectangle(1, 2, 3, 4, nullptr, 5), 5);
    EXPECT_EQ(TPSPunt::CrearRectangle(1, 2, 3, 4, out.data(), 5), 5);
    EXPECT_EQ(nodesOf(out.data(), 6),
              (std::vector<Node>{{1, 2, 0}, {1, 4, 4}, {3, 4, 4}, {3, 2, 4}, {1, 2, 4},
                                 {-99, -99, 0xFFFF}}));
    EXPECT_EQ(TPSPunt::CrearRectangle(TRectangle(1, 2, 3, 4), out.data(), 5), 5);

    std::vector<TPSPunt> ellipse(13, kSentinel);
    EXPECT_EQ(TPSPunt::CrearElipse(0, 0, 2, 1, ellipse.data(), 12), 13);
    EXPECT_EQ(ellipse[0].flags, 0xFFFF);
    EXPECT_EQ(TPSPunt::CrearElipse(0, 0, 2, 1, ellipse.data(), 13), 13);
    const int kinds[13] = {0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(ellipse[i].flags, 16 + kinds[i]) << "node " << i;
    // Bottom, left, top and right centres, then back to the start.
    const double anchors[5][2] = {{0, -1}, {-2, 0}, {0, 1}, {2, 0}, {0, -1}};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(ellipse[3 * k].x, anchors[k][0]);
        EXPECT_EQ(ellipse[3 * k].y, anchors[k][1]);
    }
    EXPECT_DOUBLE_EQ(ellipse[1].x, -2 * 0.55076);
    EXPECT_DOUBLE_EQ(ellipse[2].y, -0.55076);
}

TEST(TPSPunt, ConcatenationJoinsByALine)
{
    const TPSPunt first[] = {{0, 0, 0x104}, {1, 0, 4}};
    const TPSPunt second[] = {{1, 0, 0}, {1, 1, 4}};
    int total = 0;
    std::unique_ptr<TPSPunt[]> joined(TPSPunt::Concatenar(first, 2, second, 2, total, 1));
    ASSERT_EQ(total, 3);
    // The first node becomes a start and keeps its other bits.
    EXPECT_EQ(nodesOf(joined.get(), total),
              (std::vector<Node>{{0, 0, 0x100}, {1, 0, 4}, {1, 1, 4}}));

    joined.reset(TPSPunt::Concatenar(first, 2, second, 2, total, 0));
    ASSERT_EQ(total, 4);
    EXPECT_EQ(nodesOf(joined.get(), total),
              (std::vector<Node>{{0, 0, 0x100}, {1, 0, 4}, {1, 0, 4}, {1, 1, 4}}));

    // A second path that starts elsewhere keeps its start, joined by a line.
    const TPSPunt apart[] = {{5, 5, 0}, {6, 5, 4}};
    joined.reset(TPSPunt::Concatenar(first, 2, apart, 2, total, 1));
    ASSERT_EQ(total, 4);
    EXPECT_EQ(joined[2].flags, 4);
}

TEST(TPSPunt, ReversalGivesEachAnchorTheSegmentEndingAtIt)
{
    // start, control 1, control 2, smooth curve end, line end (with a carried high bit).
    TPSPunt path[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 2}, {3, 0, 3 | 8}, {4, 0, 0x104}};
    TPSPunt::Invertir(path, 5);
    EXPECT_EQ(nodesOf(path, 5), (std::vector<Node>{{4, 0, 0}, {3, 0, 4}, {2, 1, 1}, {1, 1, 2},
                                                   {0, 0, 3 | 8}}));
}

TEST(TPSPunt, ShiftStartsAClosedPathAtAnAnchor)
{
    std::vector<TPSPunt> square = closedSquare();
    square[2].flags = 4 | 8;
    TPSPunt::Shift(square.data(), 5, 2);
    EXPECT_EQ(nodesOf(square.data(), 5), (std::vector<Node>{{1, 1, 8}, {1, 0, 4}, {0, 0, 4},
                                                            {0, 1, 4}, {1, 1, 4 | 8}}));

    // Control points, the start itself and indices past the end change nothing.
    std::vector<TPSPunt> curve = {{0, 0, 0}, {1, 1, 1}, {2, 1, 2}, {3, 0, 3}, {0, 0, 4}};
    const std::vector<Node> before = nodesOf(curve.data(), 5);
    for (int k : {1, 2, 0, 5, -1}) {
        TPSPunt::Shift(curve.data(), 5, k);
        EXPECT_EQ(nodesOf(curve.data(), 5), before) << "k " << k;
    }
}

TEST(TPSPunt, ControlPointsFindTheirAnchors)
{
    struct Case { int kind, direction, offset; };
    const Case cases[] = {
        {1, -1, -1}, {1, 0, -1}, {1, 1, 2}, {2, -1, -2}, {2, 0, 1}, {2, 1, 1},
        {0, 1, 0},   {3, -1, 0}, {4, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TPSPunt(0, 0, static_cast<uint16_t>(c.kind)).GetOffsetNodeFort(c.direction),
                  c.offset)
            << "kind " << c.kind << ", direction " << c.direction;
}

TEST(TPSPunt, SmoothnessClassAndSignedDistance)
{
    struct Case { TPunt p0, p1, p2; double limit; int expected; };
    const Case cases[] = {
        {{-1, 0}, {0, 0}, {1, 0}, 5, 2},       // straight, equal handles
        {{-1, 0}, {0, 0}, {2, 0}, 5, 1},       // straight, unequal handles
        {{-1, 0}, {0, 0}, {0.97, 0}, 5, 2},    // within 5 per cent
        {{-1, 0}, {0, 0}, {0, 1}, 10, 0},      // right-angled corner
        {{-1, 0}, {0, 0}, {0, 1}, 95, 2},      // wide enough limit
        {{0, 0}, {0, 0}, {1, 0}, 5, 0},        // zero handle
    };
    for (const Case& c : cases)
        EXPECT_EQ(TPSPunt::CalculaSP(c.p0, c.p1, c.p2, c.limit), c.expected)
            << "p2 (" << c.p2.x << ',' << c.p2.y << "), limit " << c.limit;

    EXPECT_DOUBLE_EQ(TPSPunt::CalculaDistanciaSP(TPunt(3, 4), TPunt(0, 0), TPunt(1, 0)), -5);
    EXPECT_DOUBLE_EQ(TPSPunt::CalculaDistanciaSP(TPunt(-3, 4), TPunt(0, 0), TPunt(1, 0)), 5);
    EXPECT_DOUBLE_EQ(TPSPunt::CalculaDistanciaSP(TPunt(3, 4), TPunt(0, 0), TPunt(0, 0)), 5);
}

TEST(TPSPunt, SmoothingLinesUpTheHandles)
{
    // Handles either side of the zero direction: the tangent is taken across it.
    TPSPunt p0(-1, 0.1, 2), p1(0, 0, 3), p2(1, 0.1, 1);
    TPSPunt::ModificaSP(p0, p1, p2, 1, 1, 1, 30);
    const double length = std::sqrt(1.01);
    EXPECT_NEAR(p0.x, -length, 1e-9);
    EXPECT_NEAR(p0.y, 0, 1e-9);
    EXPECT_NEAR(p2.x, length, 1e-9);
    EXPECT_NEAR(p2.y, 0, 1e-9);
    EXPECT_EQ(p0.flags, 2 | 16);
    EXPECT_EQ(p1.flags, 3 | 16);
    EXPECT_EQ(p2.flags, 1 | 16);

    // A corner sharper than the limit is cleared, not moved.
    TPSPunt c0(-1, 0, 2 | 8), c1(0, 0, 3 | 8), c2(0, 1, 1 | 8);
    TPSPunt::ModificaSP(c0, c1, c2, 1, 1, 1, 30);
    EXPECT_EQ(nodesOf(&c0, 1)[0], (Node{-1, 0, 2}));
    EXPECT_EQ(nodesOf(&c1, 1)[0], (Node{0, 0, 3}));
    EXPECT_EQ(nodesOf(&c2, 1)[0], (Node{0, 1, 1}));

    // A curve followed by a line: only the incoming handle turns onto the line.
    TPSPunt l0(-1, 0.2, 2), l1(0, 0, 3), l2(2, 0, 4);
    TPSPunt::SuavitzarSP(l0, l1, l2, 30);
    EXPECT_NEAR(l0.x, -std::sqrt(1.04), 1e-9);
    EXPECT_NEAR(l0.y, 0, 1e-9);
    EXPECT_EQ(l0.Smoothness(), 1);
    EXPECT_EQ(l1.Smoothness(), 1);
    EXPECT_EQ(nodesOf(&l2, 1)[0], (Node{2, 0, 4}));

    // The whole path: the anchor between two curves becomes smooth.
    std::vector<TPSPunt> path = {{0, 0, 0}, {1, 1, 1}, {2, 1.2, 2}, {3, 1, 3},
                                 {4, 0.9, 1}, {5, 0, 2}, {6, 0, 3}};
    TPSPunt::SuavitzarSP(path.data(), 7, 30);
    EXPECT_NEAR(cross(path[2], path[3], path[4]), 0, 1e-9);
    EXPECT_EQ(path[3].Smoothness(), 1);
    EXPECT_EQ(path[2].Smoothness(), 1);
    EXPECT_EQ(path[4].Smoothness(), 1);
    EXPECT_EQ(path[6].flags, 3);
}
