/*
 * Keeps the selected library kind in an atomic that starts as Usb, and derives the per-kind
 * constants from it: link facility, cable type, log header size and transfer block sizes. Each
 * switch is followed by the Usb value, which is returned for any value outside the three kinds.
 */
#include "transport/base/TransportBuild.h"

#include <atomic>

namespace tapdrv {

namespace {

std::atomic<BuildKind> g_build{BuildKind::Usb};

} // namespace

void selectBuild(BuildKind kind) {
    g_build = kind;
}

BuildKind currentBuild() {
    return g_build;
}

uint32_t linkFacility() {
    switch (currentBuild()) {
    case BuildKind::Usb:
        return 8;
    case BuildKind::Serial:
        return 3;
    case BuildKind::Socket:
        return 1;
    }
    return 8;
}

int acceptedCableType() {
    switch (currentBuild()) {
    case BuildKind::Usb:
        return 3;
    case BuildKind::Serial:
        return 1;
    case BuildKind::Socket:
        return 0;
    }
    return 3;
}

int logHeaderSize() {
    return currentBuild() == BuildKind::Socket ? 9 : 6;
}

int32_t firstBlockSize(uint16_t configuredSize) {
    const int32_t size = configuredSize;
    return currentBuild() == BuildKind::Serial ? size : (size - 30) / 2;
}

// For configuredSize 1000, Serial gives a first block of 1000 and a second of 994/2 - 20 = 477;
// the other builds give 970/2 = 485 and 990/2 - 20 = 475.
int32_t secondBlockSize(uint16_t configuredSize) {
    const int32_t size = configuredSize;
    return currentBuild() == BuildKind::Serial ? (size - 6) / 2 - 20 : (size - 10) / 2 - 20;
}

} // namespace tapdrv
