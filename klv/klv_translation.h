// The KLV translation: what KLV2KLZ adds to the conversion frame. It derives the chart type
// from the KLV layout code and writes the KLZ LAYOUT, SCALING and VARIABLES sections.
#ifndef KLV_KLV_TRANSLATION_H_
#define KLV_KLV_TRANSLATION_H_

#include "convert/run_state.h"

namespace klv {

// Sets `layout_code` (from LAYOUT line 1, field 1, or 0 when the file gives none) and
// `chart_type`. Reports nothing and never refuses the file.
void determine_chart_type(convert::run_state& rs);

// The KLZ LAYOUT section; 0 when LAYOUT line 1 is refused (the output is then thrown away).
int write_layout(convert::run_state& rs);

// The KLZ SCALING section, one record for the Y axis and one for the X axis; 0 when LAYOUT
// lines 1 and 2 are refused.
int write_scaling(convert::run_state& rs);

// The KLZ VARIABLES section, one record per variable of the KLV VARIABLES section.
void write_variables(convert::run_state& rs);

// Writes the whole KLZ file for the loaded KLV file; 1 when it was written and kept.
int write_klz_file(convert::run_state& rs);

// KLV2KLZ's texts and operations for the conversion run.
extern const convert::converter klv_converter;

}  // namespace klv

#endif  // KLV_KLV_TRANSLATION_H_
