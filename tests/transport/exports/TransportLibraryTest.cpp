/*
 * Loads each of the three transport libraries by name from the staged bin folder and checks, from
 * outside, what crosses the library boundary. SetUp first keeps the driver library loaded, then
 * opens the transport and resolves IceCommand. The call helper turns a thrown KErrorHandling into
 * its error code. A normal return must be 0 and is reported as 0. The tests cover the exported
 * entries, the error text for a refused command, a connect with a record of another cable kind,
 * upgradeFirmware and the USB serial-number listing.
 */
#include "core/shared/KErrorHandling.h"
#include "platform/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

using IceCommandFn = int (*)(int, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
using UpgradeFirmwareFn = int (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
using GetUsbSerialNumbersFn = int (*)(char*, char*);

// With VEXA_STAGE_DIR unset the stage part is empty, so the folder becomes "/bin" rather than a
// string built from a null pointer.
std::string binFolder() {
    const char* stage = std::getenv("VEXA_STAGE_DIR");
    return std::string(stage != nullptr ? stage : "") + "/bin";
}

// The transports that report cable events load the driver library, which brings the
// toolkit libraries along; those are not made to be unloaded and reloaded, so they stay
// for the whole test run while each transport itself is loaded and unloaded per test.
void pinDriverLibrary() {
    // A function-local static, so the dlopen runs once per process however many tests call this;
    // RTLD_NODELETE keeps the library mapped even after a matching dlclose.
    static void* const pinned =
        ::dlopen((binFolder() + "/libkJ4EID.so").c_str(), RTLD_NOW | RTLD_NODELETE);
    (void)pinned;
}

class TransportLibraryTest : public ::testing::TestWithParam<const char*> {
protected:
    // The driver library must be pinned before the transport opens, since the transport loads it
    // in turn and would otherwise own its only reference.
    void SetUp() override {
        pinDriverLibrary();
        ASSERT_TRUE(library.open(GetParam(), binFolder())) << library.errorText();
        ice = library.function<IceCommandFn>("IceCommand");
        ASSERT_NE(ice, nullptr) << library.errorText();
    }

    // Only the first two arguments reach IceCommand; the other three are always 0.
    uint32_t call(int code, intptr_t a1 = 0, intptr_t a2 = 0) {
        try {
            EXPECT_EQ(ice(code, a1, a2, 0, 0, 0), 0);
            return 0;
        } catch (const KORVANE__::KErrorHandling& error) {
            return error.errorCode();
        }
    }

    vexa::platform::DynamicLibrary library;
    IceCommandFn ice = nullptr;
};

TEST_P(TransportLibraryTest, ExportsItsEntries) {
    EXPECT_NE(library.symbol("upgradeFirmware"), nullptr);
    EXPECT_NE(library.symbol("GetUsbSerialNumbers"), nullptr);
    // Nothing of the core leaks out.
    EXPECT_EQ(library.symbol("_ZN6tapdrv13runIceCommandEillll"), nullptr);
}

// The text for 0x80040016 holds the 100 that the code itself does not carry, so the library keeps
// the failing command from the earlier call for command 255 to report.
TEST_P(TransportLibraryTest, FailureCrossesTheLibraryBoundaryAsKErrorHandling) {
    EXPECT_EQ(call(100), 0x80040016u);
    char text[1024] = {};
    EXPECT_EQ(call(255, 0x80040016, reinterpret_cast<intptr_t>(text)), 0u);
    EXPECT_STREQ(text, "Unsupported IceCommand (100)");
}

// Byte 0 of the record is the cable kind (compare kCableUsb in the link tests). Every library
// refuses this kind with 0x80040012, and the disconnect afterwards still returns normally.
TEST_P(TransportLibraryTest, ConnectRefusesAnotherLibrarysCable) {
    uint8_t record[260] = {};
    record[0] = 2;
    EXPECT_EQ(call(0, reinterpret_cast<intptr_t>(record), reinterpret_cast<intptr_t>("")),
              0x80040012u);
    EXPECT_EQ(call(1), 0u);
}

// All-zero and arbitrary arguments both give 1.
TEST_P(TransportLibraryTest, UpgradeFirmwareAnswersOneWhateverItIsGiven) {
    auto upgrade = library.function<UpgradeFirmwareFn>("upgradeFirmware");
    ASSERT_NE(upgrade, nullptr);
    EXPECT_EQ(upgrade(0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(upgrade(1, 2, 3, 4, 5, 6), 1);
}

// The "untouched" sentinels show which library writes: only TapdrvUsb empties the list and puts
// its own text in the message, while the others return 0 without touching either buffer.
TEST_P(TransportLibraryTest, SerialNumbersOnlyFromTheUsbLibrary) {
    auto serials = library.function<GetUsbSerialNumbersFn>("GetUsbSerialNumbers");
    ASSERT_NE(serials, nullptr);
    char list[256] = "untouched";
    char message[256] = "untouched";
    const int result = serials(list, message);
    if (std::string(GetParam()) == "TapdrvUsb") {
        EXPECT_EQ(result, 0);
        EXPECT_STREQ(list, "");
        EXPECT_STRNE(message, "untouched");
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_STREQ(list, "untouched");
        EXPECT_STREQ(message, "untouched");
    }
}

INSTANTIATE_TEST_SUITE_P(AllLinks, TransportLibraryTest,
                         ::testing::Values("TapdrvUsb", "TapdrvSP", "TapdrvSock"));

} // namespace
