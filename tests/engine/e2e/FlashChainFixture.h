#pragma once

// The flash chain (tests/sim/FlashChainRig.h) as a GoogleTest fixture, parameterised by the
// cable: set up before each test, a failed set-up fails the test with its reason, and torn
// down after it.

#include "tests/sim/FlashChainRig.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vexa::e2e {

class FlashChain : public ::testing::TestWithParam<Cable>, public FlashChainRig {
protected:
    FlashChain() : FlashChainRig(GetParam()) {}
    explicit FlashChain(Cable cable) : FlashChainRig(cable) {}
    FlashChain(Cable cable, vexasim::ChipModel model, uint32_t baud = kTargetBaud)
        : FlashChainRig(cable, std::move(model), baud) {}

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(open(error)) << error;
    }
    void TearDown() override { close(); }
};

} // namespace vexa::e2e
