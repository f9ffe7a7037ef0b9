/*
 * Tests the text dump of a correction block and the float formatting behind it. The first test
 * checks the line count, the first and last lines, and sample lines for each field kind. The
 * second test walks the field table and checks two float fields: one against its exact text, one
 * by reading it back.
 */
#include "editing/model/params_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "editing/model/hue_tables.h"

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

} // namespace

TEST(ParamsFields, DumpWritesOneLinePerFieldAndRecord)
{
    restoreHueTable(false);
    VXLParams block;
    defaultParams(&block, false);
    block.inLUT = parseGuidHex("00112233445566778899aabbccddeeff");
    block.iDeltaR = -7;
    const std::vector<std::string> out = lines(dumpParams(block));
    // 200 lines for the plain fields plus eight record lines for each of the two selective-colour
    // arrays.
    ASSERT_EQ(out.size(), 200u + 2 * 8);
    EXPECT_EQ(out.front(), "ASSOn=true");
    EXPECT_EQ(out.back(), "iPortraitLightFeather=25");
    const auto has = [&out](const std::string& line) {
        return std::find(out.begin(), out.end(), line) != out.end();
    };
    EXPECT_TRUE(has("tintScale=0"));
    EXPECT_TRUE(has("contrast=0.5"));
    EXPECT_TRUE(has("noiseMode=-1"));
    EXPECT_TRUE(has("iDeltaR=-7"));
    EXPECT_TRUE(has("binLUT=false"));
    EXPECT_TRUE(has("inLUT=00112233445566778899aabbccddeeff"));
    EXPECT_TRUE(has("colorSkinToning=0xFFF5BCA9"));
    EXPECT_TRUE(has("selectiveColor[0]=337|352|7|22|0|0|0"));
    EXPECT_TRUE(has("blackWhite[7]=297|312|327|342|0|-100|0"));
}

TEST(ParamsFields, FloatsAreWrittenShortestAndReadBackExactly)
{
    VXLParams block{};
    block.contrast = 0.2f;
    block.dp2_fGamma = 1.0f / 3.0f;
    std::size_t count = 0;
    const ParamsField* fields = paramsFields(&count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = fields[i].name;
        if (name == "contrast") {
            EXPECT_EQ(paramsFieldText(block, fields[i]), "0.2");
        } else if (name == "dp2_fGamma") {
            // 1/3 has no short decimal text, so the test checks the round trip: the printed text
            // must parse back to the identical float.
            EXPECT_EQ(std::stof(paramsFieldText(block, fields[i])), 1.0f / 3.0f);
        }
    }
}
