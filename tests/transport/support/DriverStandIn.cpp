// Stands in for the driver library's event callback in the unit tests.
#include <cstdint>
#include <functional>
#include <vector>

std::vector<int32_t> g_driverEvents;
// Runs on the link's thread before the callback returns, when a test sets it.
std::function<void(int32_t)> g_driverEventHook;

extern "C" void EIDEventCallback(int32_t event) {
    g_driverEvents.push_back(event);
    if (g_driverEventHook) {
        g_driverEventHook(event);
    }
}
