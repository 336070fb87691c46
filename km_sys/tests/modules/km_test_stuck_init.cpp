// A library whose constructor never returns: the thread that loads it holds the loader's lock for
// good. The constructor first writes a byte to the descriptor KM_TEST_STUCK_INIT_FD names, so that
// the test knows when that thread is inside.
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void never_returns() {
    if (const char* descriptor = getenv("KM_TEST_STUCK_INIT_FD")) {
        const char byte = 1;
        const ssize_t ignored = write(atoi(descriptor), &byte, 1);
        (void)ignored;
    }
    for (;;)
        pause();
}
