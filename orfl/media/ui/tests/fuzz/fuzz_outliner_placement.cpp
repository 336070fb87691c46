// Placement texts as settings.txt could hold them: the input, split at line ends, gives the six
// sections' option values; the outliner reads them, stores its lists back and reads them again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/ui/outliner.h"
#include "orfl/media/tests/support/outliner_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static media_state* state = (media_state*)std::calloc(1, sizeof(media_state));
    outliner_options_ensure();
    outliner_options_clear();
    const std::string input((const char*)data, size);
    size_t at = 0;
    for (u64 i = 0; i < OUTLINER_SECTION_COUNT && at <= input.size(); ++i) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        const std::string text = input.substr(at, end - at);
        outliner_option_set(i, text.c_str());
        at = end + 1;
    }
    state->watching_overworld = size != 0 && (data[0] & 1) != 0;
    outliner_refresh(state, 0);
    u64 rows = 0;
    for (const outliner_list& l : state->outliner_lists)
        rows += small_vector_size(&l);
    if (rows > size + 2 * OUTLINER_SECTION_COUNT) std::abort();
    outliner_refresh(state, 1);
    for (u64 i = 0; i < OUTLINER_SECTION_COUNT; ++i)
        if (outliner_option_text(i).size() > 31) std::abort();
    outliner_lists_release(state->outliner_lists);
    outliner_options_clear();
    return 0;
}
