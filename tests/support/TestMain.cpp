// Entry of every GoogleTest program: puts the build's staged installation and source
// folder into the environment (unless the caller set them) and runs widgets offscreen.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::setenv("VEXA_STAGE_DIR", VEXA_TEST_STAGE_DIR, 0);
    ::setenv("VEXA_SOURCE_DIR", VEXA_TEST_SOURCE_DIR, 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
