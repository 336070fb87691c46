// A library of many small exported functions whose dynamic symbols only a SysV hash table counts
// (it is linked without the GNU one), for the tests that compare the exported names read from its
// tables with the loader's.
#define KM_TEST_FUNCTION(n)                                                                                  \
    extern "C" __attribute__((visibility("default"), noinline)) int km_test_sysv_##n(int value) {            \
        return value * (n + 2) + n;                                                                          \
    }
#define KM_TEST_TEN(tens)                                                                                    \
    KM_TEST_FUNCTION(tens##0)                                                                                \
    KM_TEST_FUNCTION(tens##1)                                                                                \
    KM_TEST_FUNCTION(tens##2)                                                                                \
    KM_TEST_FUNCTION(tens##3)                                                                                \
    KM_TEST_FUNCTION(tens##4)                                                                                \
    KM_TEST_FUNCTION(tens##5)                                                                                \
    KM_TEST_FUNCTION(tens##6)                                                                                \
    KM_TEST_FUNCTION(tens##7)                                                                                \
    KM_TEST_FUNCTION(tens##8)                                                                                \
    KM_TEST_FUNCTION(tens##9)

KM_TEST_TEN(1)
KM_TEST_TEN(2)
KM_TEST_TEN(3)
KM_TEST_TEN(4)
KM_TEST_TEN(5)
KM_TEST_TEN(6)
