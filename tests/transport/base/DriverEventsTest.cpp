/*
 * Checks that notifyDriverEvent hands each cable event code to the driver callback, recorded in
 * g_driverEvents, in call order.
 */
#include "transport/base/DriverEvents.h"

#include <gtest/gtest.h>

#include <vector>

extern std::vector<int32_t> g_driverEvents;

namespace tapdrv {
namespace {

TEST(DriverEvents, CableEventsReachTheDriverCallbackInOrder) {
    g_driverEvents.clear();
    notifyDriverEvent(5);
    notifyDriverEvent(0);
    EXPECT_EQ(g_driverEvents, (std::vector<int32_t>{5, 0}));
}

} // namespace
} // namespace tapdrv
