// Text form of correction parameter blocks.
#include "editing/model/params_fields.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

template <typename T>
T readField(const VXLParams& block, const ParamsField& field)
{
    T value;
    // Reads sizeof(T) bytes at the table's offset. T must match the field's kind, which
    // paramsFieldText's switch picks.
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&block) + field.offset, sizeof value);
    return value;
}

const SelectiveColorRecord* recordsOf(const VXLParams& block, const ParamsField& field)
{
    // Points into the block itself, without copying. The pointer is only valid while the block
    // lives and gives kSelectiveColorRecords records.
    return reinterpret_cast<const SelectiveColorRecord*>(reinterpret_cast<const unsigned char*>(&block)
                                                         + field.offset);
}

} // namespace

std::string shortestFloatText(float value)
{
    char text[32];
    // to_chars without a precision gives the shortest text that reads back exactly, for example
    // 0.2f as "0.2". 32 chars hold any float.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string selectiveColorRecordText(const SelectiveColorRecord& r)
{
    char text[128];
    // snprintf cuts the text at 127 characters.
    std::snprintf(text, sizeof text, kSelectiveColorRecordFormat, r.featherStart, r.rangeStart, r.rangeEnd,
                  r.featherEnd, r.hue, r.saturation, r.lightness);
    return text;
}

std::string paramsFieldText(const VXLParams& block, const ParamsField& field)
{
    switch (field.kind) {
    case ParamsFieldKind::Bool:
        return readField<bool>(block, field) ? "true" : "false";
    case ParamsFieldKind::Int32:
        return std::to_string(readField<std::int32_t>(block, field));
    case ParamsFieldKind::Colour: {
        char text[16];
        // Always "0x" and eight uppercase hex digits, for example 0xFFF5BCA9. That is 11 bytes
        // with the terminator, within the buffer.
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(readField<std::uint32_t>(block, field)));
        return text;
    }
    case ParamsFieldKind::Float:
        return shortestFloatText(readField<float>(block, field));
    case ParamsFieldKind::LutId:
        return guidHexText(readField<LutIdentifier>(block, field));
    case ParamsFieldKind::SelectiveColor: {
        const SelectiveColorRecord* records = recordsOf(block, field);
        std::string text;
        for (int i = 0; i < kSelectiveColorRecords; ++i)
            text += (i ? ";" : "") + selectiveColorRecordText(records[i]);
        return text;
    }
    }
    // Reached only for a kind value outside the enumerators; it gives empty text.
    return {};
}

std::string dumpParams(const VXLParams& block)
{
    std::size_t count = 0;
    const ParamsField* fields = paramsFields(&count);
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const ParamsField& field = fields[i];
        // Array fields take a different form here than in paramsFieldText: one indexed line per
        // record instead of one line joined with ";".
        if (field.kind != ParamsFieldKind::SelectiveColor) {
            out += field.name;
            out += '=';
            out += paramsFieldText(block, field);
            out += '\n';
            continue;
        }
        const SelectiveColorRecord* records = recordsOf(block, field);
        for (int r = 0; r < kSelectiveColorRecords; ++r)
            out += std::string(field.name) + '[' + std::to_string(r) + "]=" + selectiveColorRecordText(records[r]) + '\n';
    }
    return out;
}
