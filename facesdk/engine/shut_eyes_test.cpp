// Shut eyes in a landmark fit: drawn eye pairs, open and shut, with the points a fit gives them.
#include "facesdk/engine/shut_eyes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 200, kHeight = 120;
constexpr int kPointCount = 47;   // the brows, the eyes, the nose and lips, the inner mouth
constexpr uint8_t kSkin = 160;

// A grey picture of a face's eyes and mouth: skin, a brow above each eye, per eye either a dark
// iris between the lids (open) or the thin line of its lashes (shut), and the line between the
// lips, dark or as faint as a blurred face's. The fit's points give each eye an opening whether it
// is shut or not, as the fitter does on shut eyes without dark lashes.
struct DrawnEyes {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kWidth) * kHeight, kSkin);
    int32_t points[2 * kPointCount] = {};

    DrawnEyes(bool firstShut, bool secondShut, int eyeWidth = 30, uint8_t mouthLine = 60)
    {
        for (int x = 70; x <= 110; ++x)
            pixels[size_t(100) * kWidth + x] = mouthLine;
        setPoint(44, 70, 100), setPoint(45, 90, 100), setPoint(46, 110, 100);
        const int half = eyeWidth / 2;
        drawEye(55, firstShut, eyeWidth);
        drawEye(125, secondShut, eyeWidth);
        for (int k = 0; k < 12; ++k)   // brows: a line of points over the eyes
            setPoint(k, (k < 6 ? 55 : 125) - half + k % 6 * eyeWidth / 5, 35);
        // first eye: corner, lower lid (two), corner, upper lid (two)
        const int a = 55 - half, b = 55 + half, third = eyeWidth / 3;
        setPoint(12, a, 60), setPoint(13, a + third, 63), setPoint(14, b - third, 63), setPoint(15, b, 60);
        setPoint(16, b - third, 55), setPoint(17, a + third, 55);
        // second eye: corner, upper lid (two), corner, lower lid (two)
        const int c = 125 - half, d = 125 + half;
        setPoint(18, c, 60), setPoint(19, c + third, 55), setPoint(20, d - third, 55), setPoint(21, d, 60);
        setPoint(22, d - third, 63), setPoint(23, c + third, 63);
    }

    void setPoint(int k, int x, int y)
    {
        points[2 * k] = x;
        points[2 * k + 1] = y;
    }

    void drawEye(int centreX, bool shut, int eyeWidth)
    {
        const int half = eyeWidth / 2, irisRadius = eyeWidth / 5;
        for (int y = 0; y < kHeight; ++y)
            for (int x = centreX - half; x <= centreX + half; ++x) {
                uint8_t &p = pixels[size_t(y) * kWidth + x];
                if (y == 33 || y == 34)
                    p = 70;   // the brow
                else if (shut && y == 63)
                    p = 110;  // the lashes along the lid line
                else if (!shut && (x - centreX) * (x - centreX) + (y - 59) * (y - 59) <= irisRadius * irisRadius)
                    p = 50;   // the iris
            }
    }

    // The picture and the points turned half round.
    void turnHalfRound()
    {
        std::vector<uint8_t> turned(pixels.rbegin(), pixels.rend());
        pixels.swap(turned);
        for (int k = 0; k < kPointCount; ++k)
            setPoint(k, kWidth - 1 - points[2 * k], kHeight - 1 - points[2 * k + 1]);
    }

    EngineImage grey()
    {
        EngineImage image{};
        image.width = kWidth;
        image.height = kHeight;
        image.planes[0].pixels = pixels.data();
        image.planes[0].stride = kWidth;
        return image;
    }
};

// The mean of an eye's six points, y, in 1/6 pixel.
int32_t eyeCentreYSixths(const int32_t *points, int first)
{
    int32_t y = 0;
    for (int k = first; k < first + 6; ++k)
        y += points[2 * k + 1];
    return y;
}

TEST(ShutEyes, PixelsTellShutEyesFromOpenOnes)
{
    DrawnEyes eyes(false, true);
    const EngineImage grey = eyes.grey();
    const EyeLook open = lookAtEye(grey, eyes.points, 12), shut = lookAtEye(grey, eyes.points, 18);
    EXPECT_EQ(open.width, 30);
    EXPECT_EQ(open.skin, kSkin);
    EXPECT_FALSE(eyeLooksShut(open)) << open.tallestDark;
    EXPECT_TRUE(eyeLooksShut(shut)) << shut.tallestDark;
    EXPECT_FALSE(eyeLooksShut(EyeLook{}));   // an eye too small to look at
}

// Both eyes shut in a face whose lips show a dark line between them, and fitted open: the lids are
// laid on the line of the lower lid, and each eye's centre comes down by a third of its fitted
// opening (the fitted lower lid lies 3 pixels below the corners, the upper up to 5 above them).
// Anything else (one eye open, the eyes too small to tell, a face too faint to show the line
// between its lips: 101 lies 37 % below the skin of 160, 100 just over; lids fitted less than an
// eighth of the width apart, 3 of 30 pixels) leaves the fit as it is.
TEST(ShutEyes, BothEyesShutLayTheirLidsOnTheLowerLidsLine)
{
    const struct {
        const char *name;
        bool firstShut, secondShut, turned;
        int eyeWidth;
        uint8_t mouthLine;
        int upperLidY;
        bool laid;
    } cases[] = {
        {"both shut", true, true, false, 30, 60, 55, true},
        {"both shut, face upside down", true, true, true, 30, 60, 55, true},
        {"both shut, the lips' line just dark enough", true, true, false, 30, 100, 55, true},
        {"both shut, fitted open by just an eighth", true, true, false, 30, 60, 59, true},
        {"both open", false, false, false, 30, 60, 55, false},
        {"first shut", true, false, false, 30, 60, 55, false},
        {"second shut", false, true, false, 30, 60, 55, false},
        {"both shut, too small", true, true, false, 5, 60, 55, false},
        {"both shut, a faint face", true, true, false, 30, 101, 55, false},
        {"both shut, the fit found their lids", true, true, false, 30, 60, 60, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DrawnEyes eyes(c.firstShut, c.secondShut, c.eyeWidth, c.mouthLine);
        for (int k : {16, 17, 19, 20})
            eyes.points[2 * k + 1] = c.upperLidY;
        if (c.turned)
            eyes.turnHalfRound();
        int32_t points[2 * kPointCount];
        std::memcpy(points, eyes.points, sizeof points);
        layShutEyeLids(eyes.grey(), points, kPointCount);
        if (!c.laid) {
            EXPECT_EQ(std::memcmp(points, eyes.points, sizeof points), 0);
            continue;
        }
        const int32_t down = c.turned ? -1 : 1;
        for (int first : {12, 18}) {
            const int32_t opening = 63 - c.upperLidY;
            EXPECT_EQ(eyeCentreYSixths(points, first), eyeCentreYSixths(eyes.points, first) + down * 2 * opening);
            for (int k : {first + 1, first + 2, first + 4, first + 5})
                EXPECT_EQ(points[2 * k + 1], eyes.points[2 * first + 1] + down * 3) << "point " << k;
        }
    }
}

TEST(ShutEyes, FitsWithoutTheInnerMouthStayAsTheyAre)
{
    DrawnEyes eyes(true, true);
    int32_t points[2 * kPointCount];
    std::memcpy(points, eyes.points, sizeof points);
    layShutEyeLids(eyes.grey(), points, kPointCount - 1);
    EXPECT_EQ(std::memcmp(points, eyes.points, sizeof points), 0);
}

}  // namespace
