// Operations on correction parameter blocks: default sets and group derivation, both from the
// block's field table.
#include "editing/model/vxl_params.h"

#include "editing/model/hue_tables.h"
#include "manager/app/environment.h"

// ---- Defaults ------------------------------------------------------------------------------

namespace {

// Width and feather, in degrees, of the default selective-colour and black-and-white ranges.
constexpr int kDefaultRangeWidth = 15;
constexpr int kDefaultRangeFeather = 15;

void fillHueRanges(VXLParams& p, bool photoIdentity)
{
    for (int i = 0; i < kSelectiveColorRecords; ++i) {
        const HueHandles h = hueRangeAround(photoIdentity, i, kDefaultRangeWidth, kDefaultRangeFeather);
        p.selectiveColor[i] = {h.featherStart, h.rangeStart, h.rangeEnd, h.featherEnd, 0, 0, 0};
        p.blackWhite[i] = {h.featherStart, h.rangeStart, h.rangeEnd, h.featherEnd, 0, -100, 0};
    }
}

} // namespace

void defaultParams(VXLParams* block)
{
    defaultParams(block, AppEnvironment::isPhotoIdentity());
}

void defaultParams(VXLParams* block, bool photoIdentity)
{
    if (!block)
        return;
    writeTableDefaults(block, photoIdentity);
    block->version = AppEnvironment::currentPresetVersion();
    fillHueRanges(*block, photoIdentity);
}

// ---- Group derivation ----------------------------------------------------------------------

bool isGroupEnabled(const char* groupName, const VXLParams& block)
{
    return groupInUse(groupNamed(groupName), block, AppEnvironment::currentPresetVersion());
}
