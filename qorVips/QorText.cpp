// QorText.cpp (qorVips)
// The text family of operations: the font map that text is laid out with.

#include "QorOperations.h"
#include "QorTextFonts.h"

#include <pango/pangoft2.h>

void* qor_text_newfmap(void)
{
    std::lock_guard<std::mutex> guard(qor_text_lock());
    return pango_ft2_font_map_new();
}
