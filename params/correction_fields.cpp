// The field table as data, the table's default sets and the group rules.
#include "params/correction_fields.h"

#include <cstring>
#include <type_traits>

namespace {

// ---- Rows ----------------------------------------------------------------------------------

template <typename T>
constexpr ParamsFieldKind kindOf()
{
    // Maps a field's C++ type to its kind at compile time; uint32 fields are taken as colours,
    // matching the 0xAARRGGBB colour fields of the block.
    if constexpr (std::is_same_v<T, bool>)
        return ParamsFieldKind::Bool;
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return ParamsFieldKind::Int32;
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return ParamsFieldKind::Colour;
    else if constexpr (std::is_same_v<T, float>)
        return ParamsFieldKind::Float;
    else if constexpr (std::is_same_v<T, LutIdentifier>)
        return ParamsFieldKind::LutId;
    else {
        // Reached only when no earlier branch matched; because the assert depends on T, a field of
        // any other type stops compilation instead of getting a wrong kind.
        static_assert(std::is_same_v<T, SelectiveColorRecord[kSelectiveColorRecords]>, "unknown field type");
        return ParamsFieldKind::SelectiveColor;
    }
}

// Turns one row of the CORRECTION_FIELDS list into a ParamsField; offset, size and kind come from
// VXLParams itself, so they follow the block, and the default and layer columns are dropped here.
#define FIELD_ROW(field, general, photo, layer, group, groupUse, layerUse)                               \
    {#field,                                                                                             \
     offsetof(VXLParams, field),                                                                         \
     sizeof(VXLParams::field),                                                                           \
     kindOf<decltype(VXLParams::field)>(),                                                               \
     ParamsGroup::group,                                                                                 \
     GroupUse::groupUse,                                                                                 \
     LayerUse::layerUse},

const ParamsField kFields[] = {CORRECTION_FIELDS(FIELD_ROW)};

#undef FIELD_ROW

// ---- Default values ------------------------------------------------------------------------

// The value of a default set: the photo column unless it is kSame or the general set is asked for.
template <typename T, typename General, typename Photo>
void setDefault(T& field, General general, Photo photo, bool usePhoto)
{
    // SameAsGeneral in the photo column means both default sets take the general value, so the
    // photo flag is not read.
    if constexpr (std::is_same_v<Photo, SameAsGeneral>)
        field = T(general);
    else
        field = usePhoto ? T(photo) : T(general);
}

// These plain overloads win over the template for the same arguments, so LUT rows never reach
// T(general); a LUT default is written as hex text and parsed.
void setDefault(LutIdentifier& field, const char* hexText, SameAsGeneral, bool)
{
    field = parseGuidHex(hexText);
}

// A NoLut default gives the zero-initialised identifier in both sets.
void setDefault(LutIdentifier& field, NoLut, SameAsGeneral, bool)
{
    field = LutIdentifier{};
}

// Made by the editing model; they stay zero here.
void setDefault(SelectiveColorRecord (&)[kSelectiveColorRecords], HueRanges, SameAsGeneral, bool) {}
void setDefault(std::int32_t&, PresetVersion, SameAsGeneral, bool) {}

// ---- Reading a field -----------------------------------------------------------------------

// A bool or int32 field of the block as a number (the kinds a group derivation reads).
std::int32_t numberAt(const VXLParams& block, const ParamsField& field)
{
    // memcpy reads the field's bytes at its offset without alignment or aliasing concerns; a bool
    // reads back as 1 or 0.
    const unsigned char* at = reinterpret_cast<const unsigned char*>(&block) + field.offset;
    if (field.kind == ParamsFieldKind::Bool) {
        bool value;
        std::memcpy(&value, at, sizeof value);
        return value ? 1 : 0;
    }
    std::int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

struct GroupName {
    ParamsGroup group;
    const char* name;
};

const GroupName kGroupNames[] = {
    {ParamsGroup::Tone, "Tone"},
    {ParamsGroup::Color, "Color"},
    {ParamsGroup::Details, "Details"},
    {ParamsGroup::Face, "Face"},
    {ParamsGroup::Eyes, "Eyes"},
    {ParamsGroup::Skin, "Skin"},
    {ParamsGroup::Makeup, "Makeup"},
    {ParamsGroup::Looks, "Looks"},
    {ParamsGroup::Preprocess, "Preprocess"},
    {ParamsGroup::QuickCorrect, "QuickCorrect"},
    {ParamsGroup::Finishing, "Finishing"},
    {ParamsGroup::Skintone, "Skintone"},
    {ParamsGroup::SelectiveColor, "SelectiveColor"},
    {ParamsGroup::BlackWhite, "BlackWhite"},
};

} // namespace

const ParamsField* paramsFields(std::size_t* count)
{
    // count may be null when only the table is wanted; the pointer returned is to a static array.
    if (count)
        *count = sizeof kFields / sizeof kFields[0];
    return kFields;
}

void writeTableDefaults(VXLParams* block, bool photo)
{
    if (!block)
        return;
    // Zeroing first clears padding as well, so blocks copy and compare bit-wise alike, and fields
    // whose setDefault overload does nothing stay zero.
    std::memset(static_cast<void*>(block), 0, sizeof *block);
#define DEFAULT_OF_ROW(field, general, photoValue, layer, group, groupUse, layerUse)                     \
    setDefault(block->field, general, photoValue, photo);
    // Applies every row's default in list order; photo picks the photo column where a row has one.
    CORRECTION_FIELDS(DEFAULT_OF_ROW)
#undef DEFAULT_OF_ROW
}

// ---- Groups --------------------------------------------------------------------------------

ParamsGroup groupAtVersion(ParamsGroup group, std::int32_t version)
{
    // Shared groups resolve by version: SkintoneOrSkin becomes Skintone from kSkintoneGroupVersion
    // on and Skin before it; SkintoneOrTone becomes Skintone or Tone the same way.
    const bool skintoneGroups = version >= kSkintoneGroupVersion;
    switch (group) {
    case ParamsGroup::SkintoneOrSkin:
        return skintoneGroups ? ParamsGroup::Skintone : ParamsGroup::Skin;
    case ParamsGroup::SkintoneOrTone:
        return skintoneGroups ? ParamsGroup::Skintone : ParamsGroup::Tone;
    default:
        return group;
    }
}

bool groupSwitchOn(const VXLParams& p, ParamsGroup group, std::int32_t version)
{
    switch (groupAtVersion(group, version)) {
    case ParamsGroup::Tone: return p.bGroupTone;
    case ParamsGroup::Color: return p.bGroupColor;
    case ParamsGroup::Details: return p.bGroupDetails;
    case ParamsGroup::Face: return p.bGroupFace;
    case ParamsGroup::Eyes: return p.bGroupEyes;
    case ParamsGroup::Skin: return p.bGroupSkin;
    case ParamsGroup::Makeup: return p.bGroupMakeup;
    case ParamsGroup::Looks: return p.bGroupLooks;
    case ParamsGroup::Preprocess: return p.bGroupPreprocess;
    case ParamsGroup::QuickCorrect: return p.bGroupQuickCorrect;
    case ParamsGroup::Finishing: return p.bGroupFinishing;
    case ParamsGroup::Skintone: return p.bGroupSkintone;
    case ParamsGroup::SelectiveColor: return p.bGroupSelectiveColor;
    case ParamsGroup::BlackWhite: return p.bGroupBlackWhite;
    // Any group with no switch of its own, None among them, counts as switched on.
    default: return true;
    }
}

bool groupInUse(ParamsGroup group, const VXLParams& block, std::int32_t version)
{
    if (group == ParamsGroup::None)
        return false;
    for (const ParamsField& field : kFields) {
        // A field counts for the group it resolves to at this version, so one row can count for
        // Skintone in a new block and for Skin or Tone in an old one.
        if (field.groupUse == GroupUse::Never || groupAtVersion(field.group, version) != group)
            continue;
        const std::int32_t value = numberAt(block, field);
        switch (field.groupUse) {
        case GroupUse::WhenSet:
            if (value != 0)
                return true;
            break;
        case GroupUse::WhenClear:
            // Here a zero value is what marks the group in use.
            if (value == 0)
                return true;
            break;
        case GroupUse::WhenOne:
            if (value == 1)
                return true;
            break;
        case GroupUse::WhenSetBefore6:
            // Counts only in blocks older than kSkintoneGroupVersion: a value of 3 marks the group
            // in use at an older version and is ignored from that version on.
            if (version < kSkintoneGroupVersion && value != 0)
                return true;
            break;
        case GroupUse::Never:
            break;
        }
    }
    // No field of the group met its rule, or the group has no rows.
    return false;
}

ParamsGroup groupNamed(const char* name)
{
    if (!name)
        return ParamsGroup::None;
    // Exact, case-sensitive match against the names above: "Eyes" gives Eyes, while "eyes" gives
    // None.
    for (const GroupName& entry : kGroupNames)
        if (std::strcmp(entry.name, name) == 0)
            return entry.group;
    return ParamsGroup::None;
}
