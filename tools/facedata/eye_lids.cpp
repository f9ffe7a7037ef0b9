/*
 * Closed and downcast eyes on made faces.
 *
 * Each eye is drawn in a frame of its own: t along the line from its first corner to the other
 * (pixels), s square to it, growing towards the lower lid. Each lid is a polyline over t through
 * the corners and its two points.
 */
#include "tools/facedata/eye_lids.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace facedata {

namespace {

using facedata::PointF;

struct EyeFrame {
    double ox, oy;   /* the first corner */
    double ax, ay;   /* unit vector along the eye, from the first corner to the other */
    double nx, ny;   /* unit vector across it, towards the lower lid */
    double width;    /* corner to corner */

    void toFrame(double x, double y, double *t, double *s) const
    {
        *t = (x - ox) * ax + (y - oy) * ay;
        *s = (x - ox) * nx + (y - oy) * ny;
    }
};

/* A lid over t: the corners at t = 0 and width, its two points between. */
struct Lid {
    std::array<double, 4> t, s;

    double at(double where) const
    {
        where = std::clamp(where, t[0], t[3]);
        for (int k = 1; k < 4; ++k)
            if (where <= t[size_t(k)] || k == 3) {
                const double span = t[size_t(k)] - t[size_t(k - 1)];
                const double f = span > 1e-9 ? (where - t[size_t(k - 1)]) / span : 1;
                return s[size_t(k - 1)] + f * (s[size_t(k)] - s[size_t(k - 1)]);
            }
        return s[3];
    }
};

Lid lidThrough(const EyeFrame &frame, PointF a, PointF b, double cornerS)
{
    Lid lid;
    double ta, sa, tb, sb;
    frame.toFrame(a.x, a.y, &ta, &sa);
    frame.toFrame(b.x, b.y, &tb, &sb);
    if (ta > tb) {
        std::swap(ta, tb);
        std::swap(sa, sb);
    }
    lid.t = {0, std::clamp(ta, 0.0, frame.width), std::clamp(tb, 0.0, frame.width), frame.width};
    lid.s = {0, sa, sb, cornerS};
    return lid;
}

/* Bilinear sample of one channel; outside the picture the nearest edge pixel. */
double sample(const facedata::RgbImage &image, double x, double y, int channel)
{
    x = std::clamp(x - 0.5, 0.0, double(image.width - 1));
    y = std::clamp(y - 0.5, 0.0, double(image.height - 1));
    const int x0 = int(x), y0 = int(y), x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int px, int py) { return double(image.rgb[(size_t(py) * image.width + px) * 3 + channel]); };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

double smoothStep(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return v * v * (3 - 2 * v);
}

/* One eye: points first .. first + 5 in the 68-point order (a corner, two upper lid points, the
 * other corner, two lower lid points, the lower ones running back). */
void drawEyeLids(const facedata::RgbImage &original, facedata::RgbImage *image, facedata::Shape *points, int first,
                 double closure, double lashes, double iod)
{
    facedata::Shape &p = *points;
    const PointF c0 = p[size_t(first)], c1 = p[size_t(first + 3)];
    EyeFrame frame{};
    frame.width = std::hypot(c1.x - c0.x, c1.y - c0.y);
    if (frame.width < 1)
        return;
    frame.ox = c0.x;
    frame.oy = c0.y;
    frame.ax = (c1.x - c0.x) / frame.width;
    frame.ay = (c1.y - c0.y) / frame.width;
    frame.nx = -frame.ay;
    frame.ny = frame.ax;
    /* upper point k pairs with the lower point across from it */
    const int upper[2] = {first + 1, first + 2}, lower[2] = {first + 5, first + 4};
    double t, sUpper, sLower;
    frame.toFrame(p[size_t(upper[0])].x, p[size_t(upper[0])].y, &t, &sUpper);
    frame.toFrame(p[size_t(lower[0])].x, p[size_t(lower[0])].y, &t, &sLower);
    if (sLower < sUpper) {
        frame.nx = -frame.nx;
        frame.ny = -frame.ny;
    }
    double cornerT, cornerS;
    frame.toFrame(c1.x, c1.y, &cornerT, &cornerS);

    const Lid oldUpper = lidThrough(frame, p[size_t(upper[0])], p[size_t(upper[1])], cornerS);
    const Lid oldLower = lidThrough(frame, p[size_t(lower[0])], p[size_t(lower[1])], cornerS);
    for (int k = 0; k < 2; ++k) {
        PointF &u = p[size_t(upper[k])], &l = p[size_t(lower[k])];
        const PointF line{float(l.x + kLidLineShare * (u.x - l.x)), float(l.y + kLidLineShare * (u.y - l.y))};
        u = {float(u.x + closure * (line.x - u.x)), float(u.y + closure * (line.y - u.y))};
        l = {float(l.x + closure * (line.x - l.x)), float(l.y + closure * (line.y - l.y))};
    }
    const Lid newUpper = lidThrough(frame, p[size_t(upper[0])], p[size_t(upper[1])], cornerS);
    const Lid newLower = lidThrough(frame, p[size_t(lower[0])], p[size_t(lower[1])], cornerS);

    /* The skin drawn over the eye comes from beyond the old lid edges, whose dark lines it covers
     * too: it fades in over a band of `margin` outside them, a margin away. Lashes: a dark line along the new upper lid edge, thinning to the corners. */
    const double margin = std::max(1.5, 0.05 * iod), lashWidth = std::max(0.7, 0.02 * iod);
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
    for (int k = first; k < first + 6; ++k) {
        left = std::min<double>(left, p[size_t(k)].x);
        right = std::max<double>(right, p[size_t(k)].x);
    }
    for (const PointF &q : {c0, c1}) {
        left = std::min<double>(left, q.x);
        right = std::max<double>(right, q.x);
    }
    const double reach = 0.3 * iod + 2 * margin;
    const double cx = (c0.x + c1.x) / 2, cy = (c0.y + c1.y) / 2;
    left = std::min(left, cx - frame.width / 2) - reach;
    right = std::max(right, cx + frame.width / 2) + reach;
    top = cy - frame.width / 2 - reach;
    bottom = cy + frame.width / 2 + reach;
    const int x0 = std::max(0, int(std::floor(left))), x1 = std::min(original.width, int(std::ceil(right)));
    const int y0 = std::max(0, int(std::floor(top))), y1 = std::min(original.height, int(std::ceil(bottom)));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            double ft, fs;
            frame.toFrame(x + 0.5, y + 0.5, &ft, &fs);
            if (ft < -margin || ft > frame.width + margin)
                continue;
            const double uOld = oldUpper.at(ft), uNew = newUpper.at(ft), lOld = oldLower.at(ft), lNew = newLower.at(ft);
            /* past the corners the drawn skin fades out along the eye too */
            const double ends = smoothStep((ft + margin) / margin) * smoothStep((frame.width + margin - ft) / margin);
            double shift = 0, weight = 0;
            if (fs >= uOld - 2 * margin && fs <= uNew) {
                shift = -(uNew - uOld + 2 * margin);   /* from above the old upper lid's edge */
                weight = ends * smoothStep((fs - (uOld - 2 * margin)) / margin);
            } else if (fs >= lNew && fs <= lOld + 2 * margin) {
                shift = lOld - lNew + 2 * margin;      /* from below the old lower lid's edge */
                weight = ends * smoothStep(((lOld + 2 * margin) - fs) / margin);
            }
            const double along = std::clamp(ft / frame.width, 0.0, 1.0);
            const double lashShape = std::sqrt(std::max(0.0, std::sin(M_PI * along)));
            const double lashDistance = std::fabs(fs - uNew) / lashWidth;
            const double darken = lashes * lashShape * std::exp(-lashDistance * lashDistance);
            if (weight <= 0 && darken <= 0.004)
                continue;
            for (int c = 0; c < 3; ++c) {
                double v = original.rgb[(size_t(y) * original.width + x) * 3 + c];
                if (weight > 0)
                    v += weight * (sample(original, x + 0.5 + shift * frame.nx, y + 0.5 + shift * frame.ny, c) - v);
                v *= 1 - darken;
                image->rgb[(size_t(y) * image->width + x) * 3 + c] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
            }
        }
}

}  // namespace

void drawLids(facedata::RgbImage *image, facedata::Shape *points, double closure, double lashes)
{
    if (points->size() != size_t(facedata::kPointCount) || closure <= 0)
        return;
    const PointF l = facedata::leftEyeCentre(*points), r = facedata::rightEyeCentre(*points);
    const double iod = std::hypot(r.x - l.x, r.y - l.y);
    const facedata::RgbImage original = *image;
    drawEyeLids(original, image, points, 36, closure, lashes, iod);
    drawEyeLids(original, image, points, 42, closure, lashes, iod);
}

}  // namespace facedata
