// The start-up benchmark's anchor: a bare program that dlopens the module files it is given
// (as the loader would: now and locally), then closes them. It links km_sys like boot does, so
// both pay the same for the system layer and its libraries and the ratio shows the loader alone.
#include <dlfcn.h>

#include <cstdio>

#include "km_sys/process.h"

int main(int argc, char** argv) {
    sys_set_argc_argv(argc, argv);
    void* handles[64];
    int n = 0;
    for (int i = 1; i < argc && n < 64; ++i) {
        handles[n] = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
        if (handles[n] == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
        ++n;
    }
    while (n > 0)
        dlclose(handles[--n]);
    return 0;
}
