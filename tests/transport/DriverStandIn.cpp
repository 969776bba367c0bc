// Stands in for the driver library's event callback in the unit tests.
#include <cstdint>
#include <vector>

std::vector<int32_t> g_driverEvents;

extern "C" void EIDEventCallback(int32_t event) {
    g_driverEvents.push_back(event);
}
