// The KLW translation: what KLW2KLZ adds to the conversion frame. It derives the chart type
// from the KLW layout code and writes the KLZ LAYOUT, SCALING, VARIABLES and TEXT sections.
#ifndef KLW_KLW_TRANSLATION_H_
#define KLW_KLW_TRANSLATION_H_

#include "convert/run_state.h"

namespace klw {

// Sets `layout_code` (from LAYOUT line 1, field 4, or 1 when the file gives none) and
// `chart_type`. May report non-digit fields; never refuses the file.
void determine_chart_type(convert::run_state& rs);

// The KLZ LAYOUT section; 0 when the layout line is refused (the output is then thrown away).
int write_layout(convert::run_state& rs);

// The KLZ SCALING section, one record for each of three axes; 0 when refused.
int write_scaling(convert::run_state& rs);

// The KLZ VARIABLES section, one record per variable of the KLW VARIABLES section.
void write_variables(convert::run_state& rs);

// Writes the whole KLZ file for the loaded KLW file; 1 when it was written and kept.
int write_klz_file(convert::run_state& rs);

// KLW2KLZ's texts and operations for the conversion run.
extern const convert::converter klw_converter;

}  // namespace klw

#endif  // KLW_KLW_TRANSLATION_H_
