// The entry of every Windows test program. A wide entry, so that the C
// runtime fills in the wide argument vector the launcher's code reads.
#include <gtest/gtest.h>

int wmain(int argc, wchar_t** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
