/*
 * Hands the process arguments and environment to boot_main, returning its exit code.
 */
#include "boot/boot.h"

int main(int argc, char** argv, char** envp) {
    return boot_main(argc, argv, envp);
}
