// One of ten modules for the start-up benchmark: an ordinary module carrying the core library.
// The first stores an entry callback that returns at once and names the other nine.
#include "core/module.h"
#include "core/reactor.h"

#define BM_STR2(x) #x
#define BM_STR(x) BM_STR2(x)

#if BM_INDEX == 0
namespace {
i32 entry(i32, char**) {
    return 0;
}
const char* const dependencies[] = {"bm_mod1", "bm_mod2", "bm_mod3", "bm_mod4", "bm_mod5",
                                    "bm_mod6", "bm_mod7", "bm_mod8", "bm_mod9", nullptr};
} // namespace
#endif

KM_EXPORT void km_init(u64, u8, const char* const** names) {
#if BM_INDEX == 0
    g_core->entry = entry;
    *names = dependencies;
#else
    (void)names;
#endif
}

KM_EXPORT const char* bm_module_name() {
    return "bm_mod" BM_STR(BM_INDEX);
}
