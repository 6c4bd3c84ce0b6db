/*
 * Runs all GoogleTest tests while one core engine scope is alive.
 */
#include <gtest/gtest.h>

#include "platform/qt/engine/QtEngine.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qtplat::CoreEngineScope engine;
    return RUN_ALL_TESTS();
}
