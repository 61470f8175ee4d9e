// Adaptive homogeneity-directed demosaic (Hirakawa and Parks) of the image-file writer.
// Green is interpolated along rows and along columns; each candidate gets red and blue from
// colour differences and is taken to CIELab; per pixel the candidate whose 3 x 3 neighbourhood is
// the more homogeneous in Lab wins (ties average both). The stages run as a pipeline of
// four-row rings, so every row is worked once and the working set stays in cache; the five-pixel
// frame that the stages cannot reach is filled bilinearly.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Demosaic.h"
#include "zkr/imagefile/bayer_bilinear_row.h"

namespace zkr::imagefile {
namespace {

constexpr uint32_t kFrame = 5; // rows and columns on each side that the stages cannot reach
constexpr int kLabScale = 12;  // CIELab f() values are held as f x 2^12

// Lab conversion of 8-bit red, green, blue: XYZ (D65, normalised to the white point) as
// 12-bit indexes into the table of f(t) = t^(1/3) (linear near black), as published for CIELab.
struct LabTables {
    int32_t coeff[3][3];
    int32_t f[4096];
    LabTables()
    {
        static const double xyzRgb[3][3] = {{0.412453, 0.357580, 0.180423},
                                            {0.212671, 0.715160, 0.072169},
                                            {0.019334, 0.119193, 0.950227}};
        static const double white[3] = {0.950456, 1.0, 1.088754};
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 3; ++c)
                coeff[i][c] = int32_t(std::lround(xyzRgb[i][c] / white[i] * 4095.0 / 255.0 * 256.0));
        for (int i = 0; i < 4096; ++i) {
            const double t = i / 4095.0;
            const double v = t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
            f[i] = int32_t(std::lround(v * (1 << kLabScale)));
        }
    }
};

const LabTables& Lab()
{
    static const LabTables tables;
    return tables;
}

inline uint8_t Clip8(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

struct Rings {
    explicit Rings(uint32_t w) : width(w), bytes(size_t(w) * 4 * 2 * (1 + 3 + 1)), labs(size_t(w) * 4 * 2 * 3) {}
    uint32_t width;
    std::vector<uint8_t> bytes; // green, red-green-blue planes and homogeneity, per direction and ring row
    std::vector<int16_t> labs;  // L, a, b planes per direction and ring row

    uint8_t* Green(int d, uint32_t y) { return bytes.data() + ((size_t(d) * 4 + (y & 3)) * 5 + 0) * width; }
    uint8_t* Plane(int d, uint32_t y, int k) { return bytes.data() + ((size_t(d) * 4 + (y & 3)) * 5 + 1 + k) * width; }
    uint8_t* Homo(int d, uint32_t y) { return bytes.data() + ((size_t(d) * 4 + (y & 3)) * 5 + 4) * width; }
    int16_t* LabPlane(int d, uint32_t y, int k) { return labs.data() + ((size_t(d) * 4 + (y & 3)) * 3 + k) * width; }
};

class Ahd {
public:
    Ahd(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint32_t filter)
        : src_(src), dst_(dst), w_(width), h_(height), cell_(CellOfFilter(filter)), rings_(width)
    {
    }

    void Run()
    {
        // Stage rows: green [2, h-2), colour and Lab [3, h-3), homogeneity [4, h-4), output [5, h-5).
        for (uint32_t t = 2; t < h_ - 2; ++t) {
            if (t < h_ - 2)
                GreenRow(t);
            if (t - 1 >= 3 && t - 1 < h_ - 3)
                ColourLabRow(t - 1);
            if (t - 2 >= 4 && t - 2 < h_ - 4)
                HomogeneityRow(t - 2);
            if (t - 3 >= kFrame && t - 3 < h_ - kFrame)
                OutputRow(t - 3);
        }
    }

private:
    const uint8_t* Row(uint32_t y) const { return src_ + size_t(y) * w_; }

    // Columns [2, w-2): the two green candidates, the sample itself at green sites.
    void GreenRow(uint32_t y)
    {
        const uint8_t* s = Row(y);
        const uint8_t *u1 = Row(y - 1), *u2 = Row(y - 2), *d1 = Row(y + 1), *d2 = Row(y + 2);
        uint8_t* gh = rings_.Green(0, y);
        uint8_t* gv = rings_.Green(1, y);
        const uint32_t parity = ColourSiteParity(cell_, y);
        for (uint32_t x = 2; x < w_ - 2; ++x) {
            const int32_t c = s[x];
            const int32_t l = s[x - 1], r = s[x + 1];
            const int32_t up = u1[x], dn = d1[x];
            const int32_t hv = ((l + c + r) * 2 - s[x - 2] - s[x + 2]) >> 2;
            const int32_t vv = ((up + c + dn) * 2 - u2[x] - d2[x]) >> 2;
            const int32_t hClamped = std::clamp(hv, std::min(l, r), std::max(l, r));
            const int32_t vClamped = std::clamp(vv, std::min(up, dn), std::max(up, dn));
            const bool site = (x & 1) == parity;
            gh[x] = uint8_t(site ? hClamped : c);
            gv[x] = uint8_t(site ? vClamped : c);
        }
    }

    // Columns [3, w-3): red and blue from the direction's green by colour differences, then Lab.
    void ColourLabRow(uint32_t y)
    {
        const uint8_t* s = Row(y);
        const uint8_t *u = Row(y - 1), *dn = Row(y + 1);
        const uint32_t parity = ColourSiteParity(cell_, y);
        const bool redRow = RowHoldsRed(cell_, y);
        const LabTables& lab = Lab();
        for (int d = 0; d < 2; ++d) {
            const uint8_t* g = rings_.Green(d, y);
            const uint8_t* gu = rings_.Green(d, y - 1);
            const uint8_t* gd = rings_.Green(d, y + 1);
            uint8_t* own = rings_.Plane(d, y, redRow ? 0 : 2);
            uint8_t* green = rings_.Plane(d, y, 1);
            uint8_t* other = rings_.Plane(d, y, redRow ? 2 : 0);
            for (uint32_t x = 3; x < w_ - 3; ++x) {
                const int32_t gc = g[x];
                const int32_t alongRow = gc + ((s[x - 1] + s[x + 1] - g[x - 1] - g[x + 1]) >> 1);
                const int32_t alongCol = gc + ((u[x] + dn[x] - gu[x] - gd[x]) >> 1);
                const int32_t diagonal =
                    gc + ((u[x - 1] + u[x + 1] + dn[x - 1] + dn[x + 1] - gu[x - 1] - gu[x + 1] - gd[x - 1] - gd[x + 1] + 1) >> 2);
                const bool site = (x & 1) == parity;
                own[x] = site ? s[x] : Clip8(alongRow);
                other[x] = Clip8(site ? diagonal : alongCol);
                green[x] = uint8_t(gc);
            }
            const uint8_t* pr = rings_.Plane(d, y, 0);
            const uint8_t* pg = rings_.Plane(d, y, 1);
            const uint8_t* pb = rings_.Plane(d, y, 2);
            int16_t* L = rings_.LabPlane(d, y, 0);
            int16_t* A = rings_.LabPlane(d, y, 1);
            int16_t* B = rings_.LabPlane(d, y, 2);
            const auto& m = lab.coeff;
            for (uint32_t x = 3; x < w_ - 3; ++x) {
                const int32_t r = pr[x], gg = pg[x], b = pb[x];
                const int32_t X = std::min((m[0][0] * r + m[0][1] * gg + m[0][2] * b) >> 8, 4095);
                const int32_t Y = std::min((m[1][0] * r + m[1][1] * gg + m[1][2] * b) >> 8, 4095);
                const int32_t Z = std::min((m[2][0] * r + m[2][1] * gg + m[2][2] * b) >> 8, 4095);
                const int32_t fx = lab.f[X], fy = lab.f[Y], fz = lab.f[Z];
                L[x] = int16_t((116 * fy - (16 << kLabScale)) >> 6);
                A[x] = int16_t((500 * (fx - fy)) >> 6);
                B[x] = int16_t((200 * (fy - fz)) >> 6);
            }
        }
    }

    // Columns [4, w-4): how many of the four neighbours of each candidate lie within the
    // adaptive Lab thresholds.
    void HomogeneityRow(uint32_t y)
    {
        const int16_t *L0 = rings_.LabPlane(0, y, 0), *A0 = rings_.LabPlane(0, y, 1), *B0 = rings_.LabPlane(0, y, 2);
        const int16_t *L1 = rings_.LabPlane(1, y, 0), *A1 = rings_.LabPlane(1, y, 1), *B1 = rings_.LabPlane(1, y, 2);
        const int16_t *L0u = rings_.LabPlane(0, y - 1, 0), *A0u = rings_.LabPlane(0, y - 1, 1), *B0u = rings_.LabPlane(0, y - 1, 2);
        const int16_t *L0d = rings_.LabPlane(0, y + 1, 0), *A0d = rings_.LabPlane(0, y + 1, 1), *B0d = rings_.LabPlane(0, y + 1, 2);
        const int16_t *L1u = rings_.LabPlane(1, y - 1, 0), *A1u = rings_.LabPlane(1, y - 1, 1), *B1u = rings_.LabPlane(1, y - 1, 2);
        const int16_t *L1d = rings_.LabPlane(1, y + 1, 0), *A1d = rings_.LabPlane(1, y + 1, 1), *B1d = rings_.LabPlane(1, y + 1, 2);
        uint8_t* h0 = rings_.Homo(0, y);
        uint8_t* h1 = rings_.Homo(1, y);
        auto ab = [](int32_t da, int32_t db) { return uint32_t(da * da) + uint32_t(db * db); };
        for (uint32_t x = 4; x < w_ - 4; ++x) {
            // Neighbours: left, right, up, down.
            const int32_t l0 = L0[x], a0 = A0[x], b0 = B0[x];
            const int32_t l1 = L1[x], a1 = A1[x], b1 = B1[x];
            const uint32_t ld0[4] = {uint32_t(std::abs(l0 - L0[x - 1])), uint32_t(std::abs(l0 - L0[x + 1])),
                                     uint32_t(std::abs(l0 - L0u[x])), uint32_t(std::abs(l0 - L0d[x]))};
            const uint32_t ld1[4] = {uint32_t(std::abs(l1 - L1[x - 1])), uint32_t(std::abs(l1 - L1[x + 1])),
                                     uint32_t(std::abs(l1 - L1u[x])), uint32_t(std::abs(l1 - L1d[x]))};
            const uint32_t ad0[4] = {ab(a0 - A0[x - 1], b0 - B0[x - 1]), ab(a0 - A0[x + 1], b0 - B0[x + 1]),
                                     ab(a0 - A0u[x], b0 - B0u[x]), ab(a0 - A0d[x], b0 - B0d[x])};
            const uint32_t ad1[4] = {ab(a1 - A1[x - 1], b1 - B1[x - 1]), ab(a1 - A1[x + 1], b1 - B1[x + 1]),
                                     ab(a1 - A1u[x], b1 - B1u[x]), ab(a1 - A1d[x], b1 - B1d[x])};
            const uint32_t leps = std::min(std::max(ld0[0], ld0[1]), std::max(ld1[2], ld1[3]));
            const uint32_t abeps = std::min(std::max(ad0[0], ad0[1]), std::max(ad1[2], ad1[3]));
            uint32_t n0 = 0, n1 = 0;
            for (int i = 0; i < 4; ++i) {
                n0 += (ld0[i] <= leps) & (ad0[i] <= abeps);
                n1 += (ld1[i] <= leps) & (ad1[i] <= abeps);
            }
            h0[x] = uint8_t(n0);
            h1[x] = uint8_t(n1);
        }
    }

    // Columns [5, w-5): the candidate of the more homogeneous 3 x 3 neighbourhood.
    void OutputRow(uint32_t y)
    {
        const uint8_t *h0u = rings_.Homo(0, y - 1), *h0 = rings_.Homo(0, y), *h0d = rings_.Homo(0, y + 1);
        const uint8_t *h1u = rings_.Homo(1, y - 1), *h1 = rings_.Homo(1, y), *h1d = rings_.Homo(1, y + 1);
        const uint8_t* c0[3] = {rings_.Plane(0, y, 0), rings_.Plane(0, y, 1), rings_.Plane(0, y, 2)};
        const uint8_t* c1[3] = {rings_.Plane(1, y, 0), rings_.Plane(1, y, 1), rings_.Plane(1, y, 2)};
        uint8_t* out = dst_ + size_t(y) * w_ * 3;
        for (uint32_t x = kFrame; x < w_ - kFrame; ++x) {
            const int32_t s0 = h0u[x - 1] + h0u[x] + h0u[x + 1] + h0[x - 1] + h0[x] + h0[x + 1] + h0d[x - 1] +
                               h0d[x] + h0d[x + 1];
            const int32_t s1 = h1u[x - 1] + h1u[x] + h1u[x + 1] + h1[x - 1] + h1[x] + h1[x + 1] + h1d[x - 1] +
                               h1d[x] + h1d[x + 1];
            for (int k = 0; k < 3; ++k) {
                const int32_t a = c0[k][x], b = c1[k][x];
                out[3 * x + k] = uint8_t(s0 > s1 ? a : (s1 > s0 ? b : (a + b) >> 1));
            }
        }
    }

    const uint8_t* src_;
    uint8_t* dst_;
    uint32_t w_;
    uint32_t h_;
    BayerCell cell_;
    Rings rings_;
};

} // namespace

void DemosaicAhdRgb(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint32_t filter)
{
    const bool staged = width > 2 * kFrame && height > 2 * kFrame;
    if (!staged) {
        DemosaicBilinearRgb(src, dst, width, height, filter);
        return;
    }
    Ahd ahd(src, dst, width, height, filter); // every buffer is taken before the first write
    DemosaicBilinearFrame(src, dst, width, height, filter, kFrame, width - kFrame, kFrame, height - kFrame);
    ahd.Run();
}

} // namespace zkr::imagefile
