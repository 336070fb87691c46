// A library that calls back, so that a report's frames pass through it. Its debug information lies
// in a file of its own, which its debug link names; a second build, whose code stands elsewhere in
// the file and whose lines are others, leaves a debug file of the same name, for the tests that
// put one build's debug file where the other's is looked for.
#if KM_TEST_RELAY_OTHER
__attribute__((noinline)) static int padding(int value) {
    return value * 3 + 1;
}
extern "C" __attribute__((visibility("default"))) int km_test_relay_padding(int value) {
    return padding(value) + padding(value + 1);
}
#line 1000
#endif

extern "C" __attribute__((visibility("default"), noinline)) void km_test_relay(void (*call)()) {
    call();
    asm volatile("" ::: "memory"); // keeps the call from becoming a tail call
}
