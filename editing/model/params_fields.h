// The text form of correction parameter blocks: one field's value as text, and a whole block as
// key=value lines, both by the block's field table (params/correction_fields.h).
#pragma once

#include <cstddef>
#include <string>

#include "editing/model/vxl_params.h"

// The value of one field as text (array fields: the records joined by ";" in index order).
std::string paramsFieldText(const VXLParams& block, const ParamsField& field);

// One "name=value" line per field in layout order; a selective-colour array gives one line per
// record, "name[i]=featherStart|rangeStart|rangeEnd|featherEnd|hue|saturation|lightness".
std::string dumpParams(const VXLParams& block);

// The text of one selective-colour record: its seven fields in order, as decimal numbers joined by
// "|" (the scanf and printf format below). Preset files store records this way.
constexpr char kSelectiveColorRecordFormat[] = "%d|%d|%d|%d|%d|%d|%d";
std::string selectiveColorRecordText(const SelectiveColorRecord& record);

// The shortest text that reads back as the same float.
std::string shortestFloatText(float value);
