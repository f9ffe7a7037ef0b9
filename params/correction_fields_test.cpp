/*
 * Tests the table that describes each field of the VXLParams block and the group helpers built on
 * it. One group of tests walks the rows from paramsFields to check layout coverage and consistent
 * metadata. Another sets single switches or members through a row's byte offset and checks that
 * groupSwitchOn and groupInUse respond to that group alone, with the skin-tone groups changing at
 * version 6. The last test checks that writeTableDefaults fully overwrites a block.
 */
#include "params/correction_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The fourteen groups under test; each must resolve through groupNamed and have a Bool switch
// named "bGroup" plus the group name.
const char* const kGroupNames[] = {"Tone",       "Color",        "Details",   "Face",     "Eyes",
                                   "Skin",       "Makeup",       "Looks",     "Preprocess", "QuickCorrect",
                                   "Finishing",  "Skintone",     "SelectiveColor", "BlackWhite"};

// Bool and LutId rows count as byte-aligned and every other kind as 4-byte aligned. The coverage
// test uses this both as the largest allowed gap and as the required offset divisor.
std::size_t alignmentOf(ParamsFieldKind kind)
{
    return kind == ParamsFieldKind::Bool || kind == ParamsFieldKind::LutId ? 1 : 4;
}

// Linear search by exact name over the whole table; answers nullptr when no row matches.
const ParamsField* rowNamed(const std::string& name)
{
    std::size_t count = 0;
    const ParamsField* fields = paramsFields(&count);
    for (std::size_t i = 0; i < count; ++i)
        if (name == fields[i].name)
            return &fields[i];
    return nullptr;
}

// Writes a bool or int32 field by its row.
void setNumber(VXLParams& block, const ParamsField& field, std::int32_t value)
{
    // Writes through the row's raw byte offset; memcpy avoids alignment and aliasing issues. A
    // Bool row gets a one-byte bool, so any non-zero value is stored as true.
    unsigned char* at = reinterpret_cast<unsigned char*>(&block) + field.offset;
    if (field.kind == ParamsFieldKind::Bool) {
        const bool flag = value != 0;
        std::memcpy(at, &flag, sizeof flag);
    } else {
        std::memcpy(at, &value, sizeof value);
    }
}

} // namespace

// A field missing from the table leaves a gap wider than alignment padding; a field listed twice
// goes back over the one before it.
TEST(CorrectionFields, TableCoversTheWholeBlockInLayoutOrder)
{
    std::size_t count = 0;
    const ParamsField* fields = paramsFields(&count);
    ASSERT_EQ(count, 202u);
    // end is one past the previous field. Example: a Bool at 0 of size 1 gives end 1, so a
    // following Int32 must sit at 4 (gap 3 below 4, and 4 % 4 is 0).
    std::size_t end = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ParamsField& f = fields[i];
        ASSERT_GE(f.offset, end) << f.name;
        EXPECT_LT(f.offset - end, alignmentOf(f.kind)) << "gap before " << f.name;
        EXPECT_EQ(f.offset % alignmentOf(f.kind), 0u) << f.name;
        end = f.offset + f.size;
    }
    EXPECT_EQ(end, sizeof(VXLParams));
}

// What the readers of the table rely on: members of a derivation are switches or numbers, and
// they and the gated fields belong to a group; every group has its switch in the block and gates
// at least one field of a layer.
TEST(CorrectionFields, GroupsAndUsesFitTheFields)
{
    std::size_t count = 0;
    const ParamsField* fields = paramsFields(&count);
    for (std::size_t i = 0; i < count; ++i) {
        const ParamsField& f = fields[i];
        if (f.groupUse != GroupUse::Never) {
            EXPECT_TRUE(f.kind == ParamsFieldKind::Bool || f.kind == ParamsFieldKind::Int32) << f.name;
            EXPECT_NE(f.group, ParamsGroup::None) << f.name;
        }
        if (f.layerUse == LayerUse::Gated || f.layerUse == LayerUse::RedEye) {
            EXPECT_NE(f.group, ParamsGroup::None) << f.name;
        }
        // The two versioned groups and the WhenSetBefore6 rule must go together: a versioned row
        // without that rule fails, and so does that rule on a plain group.
        const bool versioned = f.group == ParamsGroup::SkintoneOrSkin || f.group == ParamsGroup::SkintoneOrTone;
        EXPECT_EQ(f.groupUse == GroupUse::WhenSetBefore6, versioned) << f.name;
    }
    for (const char* name : kGroupNames) {
        const ParamsGroup group = groupNamed(name);
        EXPECT_NE(group, ParamsGroup::None) << name;
        const ParamsField* groupSwitch = rowNamed(std::string("bGroup") + name);
        ASSERT_NE(groupSwitch, nullptr) << name;
        EXPECT_EQ(groupSwitch->kind, ParamsFieldKind::Bool) << name;
        EXPECT_EQ(groupSwitch->group, ParamsGroup::None) << name;
        // Fields are resolved at kSkintoneGroupVersion, so a gated SkintoneOrSkin field counts
        // toward Skintone, not Skin.
        int gated = 0;
        for (std::size_t i = 0; i < count; ++i)
            gated += fields[i].layerUse == LayerUse::Gated
                && groupAtVersion(fields[i].group, kSkintoneGroupVersion) == group;
        EXPECT_GT(gated, 0) << name;
    }
}

TEST(CorrectionFields, GroupsAreNamedExactly)
{
    EXPECT_EQ(groupNamed("QuickCorrect"), ParamsGroup::QuickCorrect);
    EXPECT_EQ(groupNamed("Finishing"), ParamsGroup::Finishing);
    // Matching is exact: a different case, a trailing space, an empty string and nullptr all give
    // None.
    EXPECT_EQ(groupNamed("tone"), ParamsGroup::None);
    EXPECT_EQ(groupNamed("Tone "), ParamsGroup::None);
    EXPECT_EQ(groupNamed(""), ParamsGroup::None);
    EXPECT_EQ(groupNamed(nullptr), ParamsGroup::None);
}

// Each group reads the switch named after it, and the skin-tone fields change group at version 6.
TEST(CorrectionFields, EachGroupReadsItsOwnSwitch)
{
    for (const char* name : kGroupNames) {
        // A zeroed block with one switch set; a group must read as on only when its own switch is
        // the one set.
        VXLParams block{};
        setNumber(block, *rowNamed(std::string("bGroup") + name), 1);
        for (const char* other : kGroupNames)
            EXPECT_EQ(groupSwitchOn(block, groupNamed(other), kSkintoneGroupVersion), std::string(other) == name)
                << name << " set, " << other << " read";
    }
    VXLParams skin{};
    // The skin block sets both older switches. At version 5 the versioned groups follow Skin and
    // Tone; from version 6 they follow Skintone alone.
    skin.bGroupSkin = skin.bGroupTone = true;
    VXLParams skintone{};
    skintone.bGroupSkintone = true;
    for (ParamsGroup versioned : {ParamsGroup::SkintoneOrSkin, ParamsGroup::SkintoneOrTone}) {
        EXPECT_TRUE(groupSwitchOn(skin, versioned, 5));
        EXPECT_FALSE(groupSwitchOn(skin, versioned, 6));
        EXPECT_FALSE(groupSwitchOn(skintone, versioned, 5));
        EXPECT_TRUE(groupSwitchOn(skintone, versioned, 6));
    }
    EXPECT_EQ(groupAtVersion(ParamsGroup::SkintoneOrSkin, 5), ParamsGroup::Skin);
    EXPECT_EQ(groupAtVersion(ParamsGroup::SkintoneOrTone, 5), ParamsGroup::Tone);
    EXPECT_EQ(groupAtVersion(ParamsGroup::SkintoneOrTone, 7), ParamsGroup::Skintone);
    // None always reads as on.
    EXPECT_TRUE(groupSwitchOn(VXLParams{}, ParamsGroup::None, 6)) << "an ungrouped field has no switch to wait for";
}

// A block whose members all count as unused; then each member alone puts its own group in use and
// no other, by the rule of its GroupUse.
TEST(CorrectionFields, EachMemberAlonePutsItsGroupInUse)
{
    std::size_t count = 0;
    const ParamsField* fields = paramsFields(&count);
    // WhenClear members are set to 1 and all others left zero, so no group should be in use at
    // either version.
    VXLParams quiet{};
    for (std::size_t i = 0; i < count; ++i)
        if (fields[i].groupUse == GroupUse::WhenClear)
            setNumber(quiet, fields[i], 1);

    for (std::int32_t version : {5, 6}) {
        for (const char* name : kGroupNames)
            EXPECT_FALSE(groupInUse(groupNamed(name), quiet, version)) << name << " v" << version;
        for (std::size_t i = 0; i < count; ++i) {
            const ParamsField& f = fields[i];
            if (f.groupUse == GroupUse::Never)
                continue;
            struct Change {
                std::int32_t value;
                bool counts;
            };
            Change changes[2];
            // Each rule gets one value that must put the group in use and one that must not.
            // WhenOne: 1 counts, 2 does not. WhenSetBefore6: 1 counts only below the skin-tone
            // version. WhenSet uses -3 on Int32 rows so that a negative value is shown to count.
            switch (f.groupUse) {
            case GroupUse::WhenClear: changes[0] = {0, true}; changes[1] = {1, false}; break;
            case GroupUse::WhenOne: changes[0] = {1, true}; changes[1] = {2, false}; break;
            case GroupUse::WhenSetBefore6:
                changes[0] = {1, version < kSkintoneGroupVersion};
                changes[1] = {0, false};
                break;
            default: // WhenSet: any value but zero
                changes[0] = {f.kind == ParamsFieldKind::Bool ? 1 : -3, true};
                changes[1] = {0, false};
                break;
            }
            for (const Change& change : changes) {
                // A fresh copy of the quiet block, so each change is tested alone.
                VXLParams block = quiet;
                setNumber(block, f, change.value);
                // The own group is resolved at the loop's version, so a versioned member maps to
                // Skin or Tone at 5 and Skintone at 6.
                const ParamsGroup own = groupAtVersion(f.group, version);
                for (const char* name : kGroupNames) {
                    const ParamsGroup group = groupNamed(name);
                    EXPECT_EQ(groupInUse(group, block, version), change.counts && group == own)
                        << f.name << "=" << change.value << " v" << version << ", group " << name;
                }
            }
        }
    }
    EXPECT_FALSE(groupInUse(ParamsGroup::None, VXLParams{}, 6));
}

TEST(CorrectionFields, TableDefaultsLeaveNothingOfTheOldBlock)
{
    for (bool photo : {false, true}) {
        VXLParams dirty;
        // A block filled with a non-zero byte must end up byte-equal to one defaulted from zeros.
        // The memcmp covers padding too, so every byte must be written.
        std::memset(static_cast<void*>(&dirty), 0xCD, sizeof dirty);
        writeTableDefaults(&dirty, photo);
        VXLParams clean{};
        writeTableDefaults(&clean, photo);
        EXPECT_EQ(std::memcmp(&dirty, &clean, sizeof dirty), 0) << photo;
        // Left to the editing model.
        EXPECT_EQ(clean.version, 0);
        EXPECT_EQ(clean.selectiveColor[0], SelectiveColorRecord{});
        EXPECT_EQ(clean.guidBuiltinInlutFoliageGreen, parseGuidHex(kFoliageGreenLut));
    }
    // A null block must be accepted without effect.
    writeTableDefaults(nullptr, false);
}
