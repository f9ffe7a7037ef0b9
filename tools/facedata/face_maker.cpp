/*
 * The face maker.
 *
 * Divisions: random numbers and sampling; the mesh (points, rings, triangles, depth); the bank;
 * rendering a face layer; appearance changes; glasses; the maker.
 */
#include "tools/facedata/face_maker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace facedata {

/* ---- random numbers and sampling ---- */

uint64_t Random::next()
{
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

double Random::normal()
{
    const double u = std::max(uniform(), 1e-12), v = uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
}

void sampleRgb(const RgbImage &image, float x, float y, float out[3])
{
    x = std::clamp(x - 0.5f, 0.0f, float(image.width - 1));
    y = std::clamp(y - 0.5f, 0.0f, float(image.height - 1));
    const int x0 = std::min(int(x), image.width - 1), y0 = std::min(int(y), image.height - 1);
    const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
    const float fx = x - x0, fy = y - y0;
    const uint8_t *a = image.pixel(x0, y0), *b = image.pixel(x1, y0), *c = image.pixel(x0, y1), *d = image.pixel(x1, y1);
    for (int k = 0; k < 3; ++k)
        out[k] = (a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + d[k] * fx) * fy;
}

RgbImage resizeImage(const RgbImage &image, int width, int height)
{
    RgbImage out(width, height);
    const float sx = float(image.width) / width, sy = float(image.height) / height;
    if (sx <= 1 && sy <= 1) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                float v[3];
                sampleRgb(image, (x + 0.5f) * sx, (y + 0.5f) * sy, v);
                for (int k = 0; k < 3; ++k)
                    out.pixel(x, y)[k] = uint8_t(std::lround(v[k]));
            }
        return out;
    }
    /* area average: every source pixel lands in one destination pixel */
    std::vector<float> sums(size_t(width) * height * 3, 0), weights(size_t(width) * height, 0);
    for (int y = 0; y < image.height; ++y) {
        const int dy = std::min(height - 1, int(y / sy));
        for (int x = 0; x < image.width; ++x) {
            const int dx = std::min(width - 1, int(x / sx));
            const size_t i = size_t(dy) * width + dx;
            for (int k = 0; k < 3; ++k)
                sums[i * 3 + k] += image.pixel(x, y)[k];
            weights[i] += 1;
        }
    }
    for (size_t i = 0; i < weights.size(); ++i)
        for (int k = 0; k < 3; ++k)
            out.rgb[i * 3 + k] = uint8_t(std::lround(weights[i] > 0 ? sums[i * 3 + k] / weights[i] : 0));
    return out;
}

/* ---- the mesh ---- */

namespace {

constexpr int kRingPoints = 20;

/* The warp's vertices: the 68 points, an inner ring just outside the face (hair, ears, neck)
 * and an outer ring where the face layer has faded into the background. */
struct Mesh {
    std::vector<PointF> units;            /* mean-shape units, 68 + 2 rings */
    std::vector<std::array<int, 3>> triangles;
    float ringCentreY = 0;
    float ringRadiusX = 0, ringRadiusY = 0; /* inner ring */
    float headRadiusX = 0, headDepth = 0;   /* the head as an ellipsoid, for turning */
};

bool circumcircleContains(const std::vector<PointF> &p, const std::array<int, 3> &t, PointF q)
{
    const double ax = p[t[0]].x - q.x, ay = p[t[0]].y - q.y;
    const double bx = p[t[1]].x - q.x, by = p[t[1]].y - q.y;
    const double cx = p[t[2]].x - q.x, cy = p[t[2]].y - q.y;
    const double det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
                       (cx * cx + cy * cy) * (ax * by - bx * ay);
    const double orientation = (p[t[1]].x - p[t[0]].x) * (p[t[2]].y - p[t[0]].y) -
                               (p[t[1]].y - p[t[0]].y) * (p[t[2]].x - p[t[0]].x);
    return orientation > 0 ? det > 0 : det < 0;
}

/* Delaunay triangulation (Bowyer-Watson) of the points. */
std::vector<std::array<int, 3>> triangulate(std::vector<PointF> points)
{
    const int n = int(points.size());
    float lo = 1e9f, hi = -1e9f;
    for (const PointF &p : points)
        lo = std::min({lo, p.x, p.y}), hi = std::max({hi, p.x, p.y});
    const float span = (hi - lo) * 10;
    points.push_back(PointF{lo - span, lo - span});
    points.push_back(PointF{hi + span, lo - span});
    points.push_back(PointF{(lo + hi) / 2, hi + span});
    std::vector<std::array<int, 3>> triangles = {{n, n + 1, n + 2}};
    for (int i = 0; i < n; ++i) {
        std::vector<std::array<int, 2>> edges;
        std::vector<std::array<int, 3>> kept;
        for (const auto &t : triangles) {
            if (circumcircleContains(points, t, points[i])) {
                edges.push_back({t[0], t[1]});
                edges.push_back({t[1], t[2]});
                edges.push_back({t[2], t[0]});
            } else {
                kept.push_back(t);
            }
        }
        for (size_t a = 0; a < edges.size(); ++a) {
            bool shared = false;
            for (size_t b = 0; b < edges.size(); ++b)
                if (a != b && edges[a][0] == edges[b][1] && edges[a][1] == edges[b][0])
                    shared = true;
            if (!shared)
                kept.push_back({edges[a][0], edges[a][1], i});
        }
        triangles = std::move(kept);
    }
    std::vector<std::array<int, 3>> out;
    for (const auto &t : triangles)
        if (t[0] < n && t[1] < n && t[2] < n)
            out.push_back(t);
    return out;
}

Mesh buildMesh(const Shape &mean)
{
    Mesh m;
    m.units = mean;
    float top = 1e9f, chin = -1e9f, side = 0;
    for (int i = 0; i < kPointCount; ++i) {
        top = std::min(top, mean[i].y);
        chin = std::max(chin, mean[i].y);
        if (i <= 16)
            side = std::max(side, std::abs(mean[i].x));
    }
    top -= 1.2f; /* the forehead above the brows */
    m.ringCentreY = (top + chin) / 2;
    m.ringRadiusX = side * 1.12f;
    m.ringRadiusY = (chin - top) / 2 * 1.12f;
    m.headRadiusX = side * 1.05f;
    m.headDepth = m.headRadiusX * 0.85f;
    for (float grow : {1.0f, 1.4f})
        for (int k = 0; k < kRingPoints; ++k) {
            const float a = 2 * float(M_PI) * k / kRingPoints;
            m.units.push_back(PointF{m.ringRadiusX * grow * std::cos(a), m.ringCentreY + m.ringRadiusY * grow * std::sin(a)});
        }
    m.triangles = triangulate(m.units);
    return m;
}

const Mesh &meshFor(const Shape &mean)
{
    static const Mesh mesh = buildMesh(mean);
    return mesh;
}

/* Depth of a point of the face's front in mean-shape units (the head's axis at depth 0). */
float frontDepth(const Mesh &m, int index, PointF p)
{
    const float r = p.x / m.headRadiusX;
    float z = m.headDepth * std::sqrt(std::max(0.0f, 1 - r * r));
    static const float kNose[9] = {0.25f, 0.45f, 0.65f, 0.9f, 0.45f, 0.55f, 0.65f, 0.55f, 0.45f}; /* 27..35 */
    if (index >= 27 && index <= 35)
        z += kNose[index - 27];
    if (index >= 48)
        z += 0.15f; /* lips */
    return z;
}

/* ---- rendering a face layer ---- */

/* A face layer over the output picture: colour and coverage per pixel. */
struct Layer {
    int width, height;
    std::vector<float> rgb;   /* 3 per pixel */
    std::vector<float> alpha; /* 0..1 */
    Layer(int w, int h) : width(w), height(h), rgb(size_t(w) * h * 3, 0), alpha(size_t(w) * h, 0) {}
};

/* Draws the source picture warped from its vertices onto the destination vertices, triangle by
 * triangle in the given order; each vertex carries a coverage. Later triangles cover earlier. */
void renderWarp(Layer *layer, const RgbImage &source, bool mirrorSource, const std::vector<PointF> &from,
                const std::vector<PointF> &to, const std::vector<float> &coverage,
                const std::vector<std::array<int, 3>> &triangles, const std::vector<int> &order)
{
    for (int t : order) {
        const auto &tri = triangles[size_t(t)];
        const PointF a = to[tri[0]], b = to[tri[1]], c = to[tri[2]];
        const float det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        if (std::abs(det) < 1e-6f)
            continue;
        const int x0 = std::max(0, int(std::floor(std::min({a.x, b.x, c.x}))));
        const int x1 = std::min(layer->width - 1, int(std::ceil(std::max({a.x, b.x, c.x}))));
        const int y0 = std::max(0, int(std::floor(std::min({a.y, b.y, c.y}))));
        const int y1 = std::min(layer->height - 1, int(std::ceil(std::max({a.y, b.y, c.y}))));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const float px = x + 0.5f, py = y + 0.5f;
                const float w1 = ((px - a.x) * (c.y - a.y) - (c.x - a.x) * (py - a.y)) / det;
                const float w2 = ((b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y)) / det;
                const float w0 = 1 - w1 - w2;
                const float eps = -1e-4f;
                if (w0 < eps || w1 < eps || w2 < eps)
                    continue;
                float sx = w0 * from[tri[0]].x + w1 * from[tri[1]].x + w2 * from[tri[2]].x;
                const float sy = w0 * from[tri[0]].y + w1 * from[tri[1]].y + w2 * from[tri[2]].y;
                if (mirrorSource)
                    sx = float(source.width) - sx;
                /* fade out towards the source picture's edges rather than smear its last pixels */
                const float edge = std::min(std::min(sx, float(source.width) - sx), std::min(sy, float(source.height) - sy));
                const float fade = std::clamp(edge / (0.06f * float(std::min(source.width, source.height))), 0.0f, 1.0f);
                const size_t i = size_t(y) * layer->width + x;
                layer->alpha[i] = fade * (w0 * coverage[tri[0]] + w1 * coverage[tri[1]] + w2 * coverage[tri[2]]);
                if (fade <= 0)
                    continue;
                float v[3];
                sampleRgb(source, sx, sy, v);
                for (int k = 0; k < 3; ++k)
                    layer->rgb[i * 3 + k] = v[k];
            }
    }
}

/* Where every mesh vertex of face `source` lies in its picture. */
std::vector<PointF> sourceVertices(const Mesh &mesh, const FacePicture &face, const Shape &mean, bool mirror)
{
    const Shape points = mirror ? mirrorShape(face.points, float(face.image.width)) : face.points;
    const Similarity toPicture = fitSimilarity(mean, points);
    std::vector<PointF> v(mesh.units.size());
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = i < size_t(kPointCount) ? points[i] : toPicture.apply(mesh.units[i]);
    return v;
}

/* The target shape turned by yaw: its vertices seen from the front, in units, and their depth. */
void turnVertices(const Mesh &mesh, const Shape &target, float yawDegrees, std::vector<PointF> *out,
                  std::vector<float> *depth)
{
    const float t = yawDegrees * float(M_PI) / 180, c = std::cos(t), s = std::sin(t);
    /* the silhouette of the turned head ellipsoid, for the rings */
    const float ratio = mesh.headDepth / mesh.headRadiusX;
    const float ringScale = std::sqrt(c * c + ratio * ratio * s * s);
    out->resize(mesh.units.size());
    depth->resize(mesh.units.size());
    for (size_t i = 0; i < mesh.units.size(); ++i) {
        if (i < size_t(kPointCount)) {
            const PointF p = target[i];
            const float z = frontDepth(mesh, int(i), p);
            (*out)[i] = PointF{p.x * c + z * s, p.y};
            (*depth)[i] = -p.x * s + z * c;
        } else {
            (*out)[i] = PointF{mesh.units[i].x * ringScale, mesh.units[i].y};
            (*depth)[i] = -mesh.headDepth * 2; /* behind the face */
        }
    }
}

/* ---- appearance changes ---- */

uint8_t toByte(float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

void gaussianBlur(RgbImage *image, float sigma)
{
    if (sigma < 0.2f)
        return;
    const int radius = int(std::ceil(sigma * 2.5f));
    std::vector<float> kernel(size_t(2 * radius + 1));
    float total = 0;
    for (int k = -radius; k <= radius; ++k)
        total += kernel[size_t(k + radius)] = std::exp(-0.5f * k * k / (sigma * sigma));
    for (float &k : kernel)
        k /= total;
    const int w = image->width, h = image->height;
    std::vector<float> tmp(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                float v = 0;
                for (int k = -radius; k <= radius; ++k)
                    v += kernel[size_t(k + radius)] * image->pixel(std::clamp(x + k, 0, w - 1), y)[c];
                tmp[(size_t(y) * w + x) * 3 + c] = v;
            }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                float v = 0;
                for (int k = -radius; k <= radius; ++k)
                    v += kernel[size_t(k + radius)] * tmp[(size_t(std::clamp(y + k, 0, h - 1)) * w + x) * 3 + c];
                image->pixel(x, y)[c] = toByte(v);
            }
}

/* Colour, contrast, gamma and a light falling across the face, on the face layer. */
void relight(Layer *layer, Random &rng, PointF centre, float side)
{
    float gain[3];
    for (float &g : gain)
        g = float(1 + 0.08 * rng.normal());
    const float brightness = float(12 * rng.normal());
    const float contrast = float(rng.uniform(0.6, 1.3));
    const float gamma = float(std::exp(rng.uniform(std::log(0.7), std::log(1.45))));
    const float light = float(rng.chance(0.6) ? rng.uniform(0, 0.6) : 0);
    const float angle = float(rng.uniform(0, 2 * M_PI));
    const float lx = std::cos(angle) * light / side, ly = std::sin(angle) * light / side;
    for (int y = 0; y < layer->height; ++y)
        for (int x = 0; x < layer->width; ++x) {
            const size_t i = size_t(y) * layer->width + x;
            if (layer->alpha[i] <= 0)
                continue;
            const float ramp = std::max(0.2f, 1 + (x + 0.5f - centre.x) * lx + (y + 0.5f - centre.y) * ly);
            for (int k = 0; k < 3; ++k) {
                float v = layer->rgb[i * 3 + k] / 255;
                v = std::pow(std::clamp(v, 0.0f, 1.0f), gamma) * 255;
                v = (v - 128) * contrast + 128 + brightness;
                layer->rgb[i * 3 + k] = v * gain[k] * ramp;
            }
        }
}

/* ---- glasses ---- */

/* The face's frame at the eyes: the eye line's direction `across` (from the picture's left eye
 * to its right eye), `down` at a right angle to it, and the eyes' distance, pixels. */
struct EyeFrame {
    PointF across, down;
    float distance;
};

/* A lens: a superellipse about `centre` in the eye frame, `halfWidth` along the eye line and
 * `halfHeight` across it, of exponent `roundness` (2: an ellipse; larger: squarer). `outward`
 * is +1 or -1: the side of the eye line the face's edge lies on. */
struct Lens {
    PointF centre;
    float halfWidth, halfHeight, roundness, outward;
};

/* A point in the lens's own units: u outward along the eye line, v down, both in half sides. */
PointF lensUnits(const EyeFrame &frame, const Lens &lens, float x, float y)
{
    const float dx = x - lens.centre.x, dy = y - lens.centre.y;
    return PointF{lens.outward * (dx * frame.across.x + dy * frame.across.y) / lens.halfWidth,
                  (dx * frame.down.x + dy * frame.down.y) / lens.halfHeight};
}

/* Whether a point lies inside the lens grown by `grow` pixels on every side. */
bool insideLens(const EyeFrame &frame, const Lens &lens, float grow, float x, float y)
{
    Lens grown = lens;
    grown.halfWidth = std::max(0.1f, lens.halfWidth + grow);
    grown.halfHeight = std::max(0.1f, lens.halfHeight + grow);
    const PointF q = lensUnits(frame, grown, x, y);
    return std::pow(std::abs(q.x), lens.roundness) + std::pow(std::abs(q.y), lens.roundness) <= 1;
}

/* The point of the lens's edge at (u, v) in its units. */
PointF lensPoint(const EyeFrame &frame, const Lens &lens, float u, float v)
{
    const float a = lens.outward * u * lens.halfWidth, b = v * lens.halfHeight;
    return PointF{lens.centre.x + a * frame.across.x + b * frame.down.x, lens.centre.y + a * frame.across.y + b * frame.down.y};
}

/* Distance of a point from the segment from p to q. */
float segmentDistance(PointF p, PointF q, float x, float y)
{
    const float dx = q.x - p.x, dy = q.y - p.y, length2 = dx * dx + dy * dy;
    const float t = length2 > 0 ? std::clamp(((x - p.x) * dx + (y - p.y) * dy) / length2, 0.0f, 1.0f) : 0.0f;
    const float ex = p.x + t * dx - x, ey = p.y + t * dy - y;
    return std::sqrt(ex * ex + ey * ey);
}

/* Paints over the picture inside the box [x0, x1] x [y0, y1]: per pixel, the share of 4 x 4
 * samples that `inside` takes, times the opacity `paint` answers with its colour at the pixel's
 * centre. */
template <typename Inside, typename Paint>
void paintShape(RgbImage *image, float x0, float y0, float x1, float y1, Inside inside, Paint paint)
{
    const int left = std::max(0, int(std::floor(x0))), right = std::min(image->width - 1, int(std::ceil(x1)));
    const int top = std::max(0, int(std::floor(y0))), bottom = std::min(image->height - 1, int(std::ceil(y1)));
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    hits += inside(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4) ? 1 : 0;
            if (hits == 0)
                continue;
            float colour[3];
            const float a = std::clamp(paint(x + 0.5f, y + 0.5f, colour), 0.0f, 1.0f) * float(hits) / 16;
            uint8_t *v = image->pixel(x, y);
            for (int k = 0; k < 3; ++k)
                v[k] = toByte(v[k] * (1 - a) + colour[k] * a);
        }
}

/* A thick line from p to q, of the given width and colour. */
void paintBar(RgbImage *image, PointF p, PointF q, float width, const float colour[3])
{
    const float r = width / 2 + 1;
    paintShape(
        image, std::min(p.x, q.x) - r, std::min(p.y, q.y) - r, std::max(p.x, q.x) + r, std::max(p.y, q.y) + r,
        [&](float x, float y) { return segmentDistance(p, q, x, y) <= width / 2; },
        [&](float, float, float out[3]) {
            std::copy(colour, colour + 3, out);
            return 1.0f;
        });
}

/* Glasses over the eyes of a face whose 68 points lie at `points` in the picture: two lenses
 * about the eyes (clear and faintly tinted or reflecting, or dark with a few highlights), their
 * rims, a bridge over the nose and temples to the face's sides where the face shows them. The
 * lenses' sizes follow the eye distance; each lens is as wide as its eye is against the other,
 * so that a turned face's far lens narrows with its eye. */
void drawGlasses(RgbImage *image, const std::vector<PointF> &points, Glasses kind, Random &rng)
{
    const auto meanOf = [&](int first, int last) {
        PointF m{0, 0};
        for (int i = first; i <= last; ++i)
            m.x += points[size_t(i)].x, m.y += points[size_t(i)].y;
        return PointF{m.x / float(last - first + 1), m.y / float(last - first + 1)};
    };
    const auto length = [](PointF p, PointF q) { return std::hypot(q.x - p.x, q.y - p.y); };
    const PointF eyes[2] = {meanOf(36, 41), meanOf(42, 47)};
    EyeFrame frame;
    frame.distance = length(eyes[0], eyes[1]);
    if (frame.distance < 2)
        return;
    frame.across = PointF{(eyes[1].x - eyes[0].x) / frame.distance, (eyes[1].y - eyes[0].y) / frame.distance};
    frame.down = PointF{-frame.across.y, frame.across.x};
    const float d = frame.distance;
    const bool dark = kind == Glasses::Sunglasses;
    const float eyeWidths[2] = {length(points[36], points[39]), length(points[42], points[45])};
    const float meanEyeWidth = std::max(1e-3f, (eyeWidths[0] + eyeWidths[1]) / 2);

    /* the frame's shape and colours */
    const float halfWidth = d * float(dark ? rng.uniform(0.44, 0.52) : rng.uniform(0.36, 0.46));
    const float halfHeight = halfWidth * float(dark ? rng.uniform(0.72, 0.95) : rng.uniform(0.6, 0.85));
    const float roundness = float(rng.uniform(2.0, dark ? 3.5 : 4.5));
    const float gap = d * float(rng.uniform(0.1, 0.18));           /* between the lenses at the bridge */
    const float drop = d * float(dark ? rng.uniform(-0.04, 0.06) : rng.uniform(0.0, 0.08)); /* lens centres below the eyes */
    const float rim = std::max(dark ? 0.7f : 0.5f, d * float(dark ? rng.uniform(0.04, 0.08) : rng.uniform(0.025, 0.06)));
    float frameColour[3];
    if (rng.chance(dark ? 0.75 : 0.65)) { /* plastic: near black, or brown */
        const float base = float(rng.uniform(10, 60)), warm = float(rng.uniform(0, 25));
        frameColour[0] = base + warm, frameColour[1] = base + warm * 0.5f, frameColour[2] = base;
    } else { /* metal: silver or gold */
        const float base = float(rng.uniform(130, 210)), gold = rng.chance(0.4) ? float(rng.uniform(20, 50)) : 0.0f;
        frameColour[0] = base + gold * 0.3f, frameColour[1] = base, frameColour[2] = base - gold;
    }

    Lens lenses[2];
    for (int side = 0; side < 2; ++side) {
        Lens &lens = lenses[side];
        const float narrow = std::clamp(eyeWidths[side] / meanEyeWidth, 0.6f, 1.4f);
        lens.halfWidth = halfWidth * narrow;
        lens.halfHeight = halfHeight;
        lens.roundness = roundness;
        lens.outward = side == 0 ? -1.0f : 1.0f;
        /* from its eye outward as far as the gap at the bridge leaves it */
        const float outwardShift = (gap / 2 + halfWidth - d / 2) * narrow;
        lens.centre = PointF{eyes[side].x + lens.outward * outwardShift * frame.across.x + drop * frame.down.x,
                             eyes[side].y + lens.outward * outwardShift * frame.across.y + drop * frame.down.y};
    }

    /* the lenses: one glass for both, each with its own highlights */
    const float tone = float(rng.uniform(8, 45));
    float darkTint[3];
    for (float &t : darkTint)
        t = float(rng.uniform(-8, 8));
    const float opacity = float(rng.uniform(0.86, 0.97));
    const float tintShare = float(rng.uniform(0.04, 0.14));
    const float clearTint[3] = {float(rng.uniform(170, 215)), float(rng.uniform(185, 225)), float(rng.uniform(200, 240))};
    for (const Lens &lens : lenses) {
        const float reach = std::max(lens.halfWidth, lens.halfHeight) + rim + 1;
        const auto inside = [&](float x, float y) { return insideLens(frame, lens, 0, x, y); };
        if (dark) {
            struct Spot {
                PointF at;
                float radius, strength;
            } spots[2];
            const int spotCount = 1 + rng.below(2);
            for (int s = 0; s < spotCount; ++s)
                spots[s] = Spot{PointF{float(rng.uniform(-0.6, 0.6)), float(rng.uniform(-0.7, -0.1))},
                                float(rng.uniform(0.08, 0.22)), float(rng.uniform(0.3, 0.75))};
            paintShape(image, lens.centre.x - reach, lens.centre.y - reach, lens.centre.x + reach, lens.centre.y + reach,
                       inside, [&](float x, float y, float out[3]) {
                           const PointF q = lensUnits(frame, lens, x, y);
                           float light = 0; /* the highlights' share of white */
                           for (int s = 0; s < spotCount; ++s) {
                               const float du = q.x - spots[s].at.x, dv = (q.y - spots[s].at.y) * 1.6f;
                               light = std::max(light, spots[s].strength * std::exp(-(du * du + dv * dv) / (spots[s].radius * spots[s].radius)));
                           }
                           const float shade = 1 - 0.25f * (1 - q.y) / 2; /* darker towards the top */
                           for (int k = 0; k < 3; ++k)
                               out[k] = (tone + darkTint[k]) * shade * (1 - light) + 255 * light;
                           return opacity + (1 - opacity) * light;
                       });
        } else {
            const bool reflects = rng.chance(0.6);
            const float angle = float(rng.uniform(0, M_PI)), band = float(rng.uniform(-0.5, 0.5));
            const float bandWidth = float(rng.uniform(0.15, 0.4)), glare = float(rng.uniform(0.12, 0.35));
            paintShape(image, lens.centre.x - reach, lens.centre.y - reach, lens.centre.x + reach, lens.centre.y + reach,
                       inside, [&](float x, float y, float out[3]) {
                           const PointF q = lensUnits(frame, lens, x, y);
                           const float across = q.x * std::cos(angle) + q.y * std::sin(angle) - band;
                           const float light = reflects ? glare * std::exp(-across * across / (bandWidth * bandWidth)) : 0.0f;
                           const float share = tintShare + light;
                           for (int k = 0; k < 3; ++k)
                               out[k] = (clearTint[k] * tintShare + 255 * light) / std::max(1e-3f, share);
                           return share;
                       });
        }
    }

    /* the rims, the bridge and the temples */
    for (const Lens &lens : lenses) {
        const float reach = std::max(lens.halfWidth, lens.halfHeight) + rim + 1;
        paintShape(
            image, lens.centre.x - reach, lens.centre.y - reach, lens.centre.x + reach, lens.centre.y + reach,
            [&](float x, float y) { return insideLens(frame, lens, rim / 2, x, y) && !insideLens(frame, lens, -rim / 2, x, y); },
            [&](float x, float y, float out[3]) {
                /* a metal or glossy rim catches the light along its top */
                const float lit = std::max(0.0f, -lensUnits(frame, lens, x, y).y) * 0.25f;
                for (int k = 0; k < 3; ++k)
                    out[k] = frameColour[k] + (255 - frameColour[k]) * lit;
                return 1.0f;
            });
    }
    const PointF bridgeEnds[2] = {lensPoint(frame, lenses[0], -1, -0.35f), lensPoint(frame, lenses[1], -1, -0.35f)};
    const float rise = d * (dark ? 0.02f : 0.05f);
    const PointF bridgeTop{(bridgeEnds[0].x + bridgeEnds[1].x) / 2 - rise * frame.down.x,
                           (bridgeEnds[0].y + bridgeEnds[1].y) / 2 - rise * frame.down.y};
    const float bridgeWidth = rim * (dark ? 1.4f : 1.0f);
    paintBar(image, bridgeEnds[0], bridgeTop, bridgeWidth, frameColour);
    paintBar(image, bridgeTop, bridgeEnds[1], bridgeWidth, frameColour);
    const int jaw[2] = {0, 16}; /* the jaw's top beside each eye, where the temple meets the head */
    for (int side = 0; side < 2; ++side) {
        const Lens &lens = lenses[side];
        const PointF start = lensPoint(frame, lens, 0.97f, -0.3f);
        const PointF ear = points[size_t(jaw[side])];
        /* level with the rim's outer corner in the eye frame, nearly to the jaw's side */
        const float out = (ear.x - start.x) * frame.across.x + (ear.y - start.y) * frame.across.y;
        if (out * lens.outward <= rim)
            continue; /* the far side of a turned face: the head hides the temple */
        const PointF end{start.x + 0.9f * out * frame.across.x, start.y + 0.9f * out * frame.across.y};
        paintBar(image, start, end, rim * 1.2f, frameColour);
    }
}

} // namespace

/* ---- the bank ---- */

bool loadFaceBank(const FaceSources &sources, FaceBank *bank, std::string *error)
{
    FaceBank b;
    if (!loadTrainingFaces(sources, &b.faces, error))
        return false;
    b.meanShape = meanTrainingShape(sources);
    for (const FacePicture &f : b.faces) {
        if (f.aligned)
            continue;
        b.shapes.push_back(transformShape(f.points, fitSimilarity(f.points, b.meanShape)));
        const Shape mirrored = mirrorShape(f.points, float(f.image.width));
        b.shapes.push_back(transformShape(mirrored, fitSimilarity(mirrored, b.meanShape)));
    }
    for (const Photo &photo : sources.training) {
        RgbImage image;
        if (!loadImage(photo.path, &image, error))
            return false;
        std::vector<BoxF> faces;
        for (const Face &f : photo.faces) /* the head around the box: hair above, ears beside */
            faces.push_back(BoxF{f.box.x - f.box.width * 0.5f, f.box.y - f.box.height * 0.8f, f.box.width * 2.0f,
                                 f.box.height * 2.2f});
        b.scenes.push_back(std::move(image));
        b.sceneFaces.push_back(std::move(faces));
    }
    std::vector<std::string> negatives = sources.negatives;
    negatives.insert(negatives.end(), sources.animals.begin(), sources.animals.end());
    b.backgrounds.resize(negatives.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::string firstError;
    auto work = [&] {
        for (size_t i; (i = next++) < negatives.size();) {
            RgbImage image;
            std::string why;
            if (!loadImage(negatives[i], &image, &why, i >= sources.negatives.size())) { /* animals: cut-outs on grey */
                if (!failed.exchange(true))
                    firstError = why;
                continue;
            }
            const float shrink = 1024.0f / float(std::max(image.width, image.height));
            b.backgrounds[i] = shrink < 1 ? resizeImage(image, std::max(1, int(image.width * shrink)),
                                                        std::max(1, int(image.height * shrink)))
                                          : std::move(image);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(work);
    for (auto &t : threads)
        t.join();
    if (failed) {
        if (error)
            *error = firstError;
        return false;
    }
    *bank = std::move(b);
    return true;
}

/* ---- the maker ---- */

FaceMaker::FaceMaker(const FaceBank *bank, uint64_t seed) : bank_(bank), seed_(seed) {}

namespace {

uint64_t mix(uint64_t seed, uint64_t index, uint64_t salt)
{
    Random r(seed ^ (index * 0x9e3779b97f4a7c15ull) ^ (salt << 56));
    r.next();
    return r.next();
}

/* A background crop that fills width x height. */
void fillBackground(const FaceBank &bank, Random &rng, int which, RgbImage *out)
{
    if (bank.backgrounds.empty()) {
        std::fill(out->rgb.begin(), out->rgb.end(), uint8_t(128));
        return;
    }
    const RgbImage &bg = bank.backgrounds[size_t(which >= 0 ? which % int(bank.backgrounds.size())
                                                             : rng.below(int(bank.backgrounds.size())))];
    /* a crop of 0.3 to 1 of the photo's shorter side, resampled to the picture */
    const float fit = std::min(float(bg.width) / out->width, float(bg.height) / out->height);
    const float scale = fit * float(rng.uniform(0.25, 1.0)); /* background pixels per picture pixel */
    const float cw = out->width * scale, ch = out->height * scale;
    const float x0 = float(rng.uniform(0, std::max(0.0f, bg.width - cw)));
    const float y0 = float(rng.uniform(0, std::max(0.0f, bg.height - ch)));
    const bool flip = rng.chance(0.5);
    for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < out->width; ++x) {
            float v[3];
            const float sx = flip ? x0 + cw - (x + 0.5f) * scale : x0 + (x + 0.5f) * scale;
            sampleRgb(bg, sx, y0 + (y + 0.5f) * scale, v);
            for (int k = 0; k < 3; ++k)
                out->pixel(x, y)[k] = toByte(v[k]);
        }
}

void addNoiseBlurJpeg(RgbImage *image, Random &rng, float side)
{
    if (rng.chance(0.5))
        gaussianBlur(image, float(rng.uniform(0.2, 1.0) * std::max(0.6f, side / 40)));
    if (rng.chance(0.6)) {
        const float sigma = float(rng.uniform(1, 7));
        for (uint8_t &v : image->rgb)
            v = toByte(v + sigma * float(rng.normal()));
    }
    if (rng.chance(0.5))
        *image = jpegRoundTrip(*image, int(rng.uniform(35, 92)));
}

/* A bank face, weighted towards the annotated faces; LFW crops only for small faces. */
int chooseSource(const FaceBank &bank, Random &rng, float boxSide)
{
    std::vector<int> annotated, johns, lfw;
    for (size_t i = 0; i < bank.faces.size(); ++i) {
        const FacePicture &f = bank.faces[i];
        if (!f.aligned)
            annotated.push_back(int(i));
        else if (f.image.width <= 32)
            lfw.push_back(int(i));
        else
            johns.push_back(int(i));
    }
    const double u = rng.uniform();
    const std::vector<int> *pick = u < 0.4 ? &annotated : u < 0.8 ? &johns : &lfw;
    if (pick == &lfw && boxSide > 60)
        pick = &johns;
    if (pick->empty())
        pick = !annotated.empty() ? &annotated : !johns.empty() ? &johns : &lfw;
    return pick->empty() ? -1 : (*pick)[size_t(rng.below(int(pick->size())))];
}

} // namespace

RgbImage FaceMaker::background(uint64_t index, int width, int height) const
{
    Random rng(mix(seed_, index, 1));
    RgbImage out(width, height);
    fillBackground(*bank_, rng, -1, &out);
    return out;
}

RgbImage FaceMaker::thumbnail(uint64_t index, int shorterSide) const
{
    if (bank_->backgrounds.empty())
        return RgbImage();
    Random rng(mix(seed_, index, 3));
    const RgbImage &photo = bank_->backgrounds[size_t(rng.below(int(bank_->backgrounds.size())))];
    const float f = float(shorterSide) / float(std::max(1, std::min(photo.width, photo.height)));
    RgbImage out = resizeImage(photo, std::max(1, int(std::lround(photo.width * f))), std::max(1, int(std::lround(photo.height * f))));
    if (rng.chance(0.5))
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width / 2; ++x)
                std::swap_ranges(out.pixel(x, y), out.pixel(x, y) + 3, out.pixel(out.width - 1 - x, y));
    return out;
}

RgbImage FaceMaker::scene(uint64_t index, int width, int height, std::vector<BoxF> *avoid) const
{
    avoid->clear();
    if (bank_->scenes.empty())
        return RgbImage();
    Random rng(mix(seed_, index, 2));
    const size_t which = size_t(rng.below(int(bank_->scenes.size())));
    const RgbImage &photo = bank_->scenes[which];
    const float fit = std::min(float(photo.width) / width, float(photo.height) / height);
    const float scale = fit * float(rng.uniform(0.3, 1.0)); /* photo pixels per crop pixel */
    const float x0 = float(rng.uniform(0, std::max(0.0f, photo.width - width * scale)));
    const float y0 = float(rng.uniform(0, std::max(0.0f, photo.height - height * scale)));
    RgbImage out(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float v[3];
            sampleRgb(photo, x0 + (x + 0.5f) * scale, y0 + (y + 0.5f) * scale, v);
            for (int k = 0; k < 3; ++k)
                out.pixel(x, y)[k] = toByte(v[k]);
        }
    for (const BoxF &f : bank_->sceneFaces[which])
        avoid->push_back(BoxF{(f.x - x0) / scale, (f.y - y0) / scale, f.width / scale, f.height / scale});
    return out;
}

namespace {

/* The shape a source face is warped onto: its own shape moved part of the way to another bank
 * shape (half way for a plain face), whose index goes to `shapeSource`. */
Shape targetShape(const FaceBank &bank, const FacePicture &face, bool plain, Random &rng, int *shapeSource)
{
    const Shape own = transformShape(face.points, fitSimilarity(face.points, bank.meanShape));
    Shape target = own;
    if (!bank.shapes.empty()) {
        *shapeSource = rng.below(int(bank.shapes.size()));
        const Shape &other = bank.shapes[size_t(*shapeSource)];
        const float t = plain ? 0.5f : float(rng.uniform(0, 1.1));
        for (int i = 0; i < kPointCount; ++i)
            target[i] = PointF{own[i].x + t * (other[i].x - own[i].x), own[i].y + t * (other[i].y - own[i].y)};
    }
    return target;
}

/* How far turning moves the middle of the face's points across, in mean-shape units: the turned
 * face stays centred where the frontal one would be. */
float turnShift(const Shape &target, const std::vector<PointF> &turned)
{
    float lo = 1e9f, hi = -1e9f, flo = 1e9f, fhi = -1e9f;
    for (int i = 0; i < kPointCount; ++i) {
        lo = std::min(lo, turned[i].x), hi = std::max(hi, turned[i].x);
        flo = std::min(flo, target[i].x), fhi = std::max(fhi, target[i].x);
    }
    return (lo + hi) / 2 - (flo + fhi) / 2;
}

/* The mesh's triangles from the farthest to the nearest (by the sum of their vertices' depths),
 * ties in mesh order: nearer triangles are drawn over farther ones. */
std::vector<int> farToNear(const Mesh &mesh, const std::vector<float> &depth)
{
    std::vector<int> order(mesh.triangles.size());
    for (size_t t = 0; t < order.size(); ++t)
        order[t] = int(t);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const auto &ta = mesh.triangles[size_t(a)], &tb = mesh.triangles[size_t(b)];
        return depth[ta[0]] + depth[ta[1]] + depth[ta[2]] < depth[tb[0]] + depth[tb[1]] + depth[tb[2]];
    });
    return order;
}

/* Where a face's mesh goes in the picture, laid out as if unmirrored (the picture is mirrored
 * at the end). */
struct Placement {
    std::vector<PointF> to;       /* mesh vertices in picture pixels */
    std::vector<float> coverage;  /* per vertex: 1 on the points and inner ring, 0 on the outer ring */
    std::vector<int> order;       /* triangles in drawing order, far to near */
    PointF centre;                /* the face box's centre, pixels */
};

/* The target shape turned by the request's yaw, scaled to its box side, rolled and centred as
 * asked; `mirrored` lays it out for a picture that is mirrored afterwards. */
Placement placeFace(const Mesh &mesh, const Shape &target, const FaceRequest &request, bool mirrored, int width)
{
    const float roll = mirrored ? -request.roll : request.roll;
    const float yaw = mirrored ? -request.yaw : request.yaw;
    const float centreX = mirrored ? float(width) - request.centreX : request.centreX;
    std::vector<PointF> turned;
    std::vector<float> depth;
    turnVertices(mesh, target, yaw, &turned, &depth);
    const BoxF frontal = detectorBoxFromShape(target);
    const float shift = yaw != 0 ? turnShift(target, turned) : 0;
    const float unitsCentreX = frontal.x + frontal.width / 2 + shift, unitsCentreY = frontal.y + frontal.height / 2;
    const float k = request.boxSide / std::max(1e-3f, frontal.width);
    const float r = roll * float(M_PI) / 180, cr = std::cos(r) * k, sr = std::sin(r) * k;
    Placement placed;
    placed.to.resize(turned.size());
    for (size_t i = 0; i < placed.to.size(); ++i) {
        const float dx = turned[i].x - unitsCentreX, dy = turned[i].y - unitsCentreY;
        placed.to[i] = PointF{centreX + cr * dx - sr * dy, request.centreY + sr * dx + cr * dy};
    }
    placed.coverage.assign(placed.to.size(), 1.0f);
    for (size_t i = kPointCount + kRingPoints; i < placed.coverage.size(); ++i)
        placed.coverage[i] = 0;
    placed.order = farToNear(mesh, depth);
    placed.centre = PointF{centreX, request.centreY};
    return placed;
}

/* A second bank face warped onto the same placement and mixed into the layer at a quarter to a
 * half; its index goes to `partnerOut`. Nothing when the choice falls on the source itself. */
void blendPartner(const FaceBank &bank, const Mesh &mesh, const Placement &placed, float boxSide, int source,
                  Random &rng, Layer *layer, int *partnerOut)
{
    const int partner = chooseSource(bank, rng, boxSide);
    if (partner < 0 || partner == source)
        return;
    *partnerOut = partner;
    const FacePicture &other = bank.faces[size_t(partner)];
    const bool mirrorPartner = rng.chance(0.5);
    Layer second(layer->width, layer->height);
    renderWarp(&second, other.image, mirrorPartner, sourceVertices(mesh, other, bank.meanShape, mirrorPartner),
               placed.to, placed.coverage, mesh.triangles, placed.order);
    const float a = float(rng.uniform(0.25, 0.5));
    for (size_t i = 0; i < layer->rgb.size(); ++i)
        layer->rgb[i] = layer->rgb[i] * (1 - a) + second.rgb[i] * a;
}

/* The layer laid over the picture by its coverage. */
void layOver(const Layer &layer, RgbImage *image)
{
    for (size_t i = 0; i < layer.alpha.size(); ++i) {
        const float a = std::clamp(layer.alpha[i], 0.0f, 1.0f);
        if (a <= 0)
            continue;
        for (int c = 0; c < 3; ++c) {
            uint8_t &v = image->rgb[i * 3 + c];
            v = toByte(v * (1 - a) + layer.rgb[i * 3 + c] * a);
        }
    }
}

/* The picture mirrored left to right. */
RgbImage mirroredImage(const RgbImage &image)
{
    RgbImage m(image.width, image.height);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            std::memcpy(m.pixel(x, y), image.pixel(m.width - 1 - x, y), 3);
    return m;
}

} // namespace

/* The random choices come in a fixed order (background, mirroring, source, shape, warp,
 * partner, light, noise): a made face depends on the seed, its index and the request alone.
 * Glasses draw on a source of their own and leave these choices as they were. */
MadeFace FaceMaker::make(uint64_t index, const FaceRequest &request) const
{
    const FaceBank &bank = *bank_;
    Random rng(mix(seed_, index, 0));
    MadeFace made;
    made.image = RgbImage(std::max(1, request.width), std::max(1, request.height));
    fillBackground(bank, rng, request.background, &made.image);
    made.mirrored = rng.chance(0.5);
    const Mesh &mesh = meshFor(bank.meanShape);
    const int source = chooseSource(bank, rng, request.boxSide);
    if (source < 0)
        return made;
    made.source = source;
    const FacePicture &face = bank.faces[size_t(source)];
    const Shape target = targetShape(bank, face, request.plain, rng, &made.shapeSource);
    const Placement placed = placeFace(mesh, target, request, made.mirrored, made.image.width);

    const bool mirrorSource = !request.plain && rng.chance(0.5);
    Layer layer(made.image.width, made.image.height);
    renderWarp(&layer, face.image, mirrorSource, sourceVertices(mesh, face, bank.meanShape, mirrorSource), placed.to,
               placed.coverage, mesh.triangles, placed.order);
    if (!request.plain && rng.chance(0.3))
        blendPartner(bank, mesh, placed, request.boxSide, source, rng, &layer, &made.partner);
    if (!request.plain)
        relight(&layer, rng, placed.centre, request.boxSide);
    layOver(layer, &made.image);
    if (request.glasses != Glasses::None) {
        Random glassesRng(mix(seed_, index, 4));
        drawGlasses(&made.image, placed.to, request.glasses, glassesRng);
    }
    if (!request.plain)
        addNoiseBlurJpeg(&made.image, rng, request.boxSide);

    made.points.assign(placed.to.begin(), placed.to.begin() + kPointCount);
    if (made.mirrored) {
        made.image = mirroredImage(made.image);
        made.points = mirrorShape(made.points, float(made.image.width));
    }
    made.box = BoxF{request.centreX - request.boxSide / 2, request.centreY - request.boxSide / 2, request.boxSide,
                    request.boxSide};
    made.leftEye = leftEyeCentre(made.points);
    made.rightEye = rightEyeCentre(made.points);
    return made;
}

} // namespace facedata
