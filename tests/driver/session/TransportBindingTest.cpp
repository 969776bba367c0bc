/*
 * Tests binding the transport library by name, the failures of loading and unloading it, how
 * ice_command reports errors and takes turns between threads, and the USB cable utilities built on
 * the same transport. The threaded tests have the fake hold one command and call markInside. The
 * test thread spins until g_inside is set before it acts. Unloading forgets the entry at once but
 * waits for a call still inside. A library that refuses to unload stays loaded, and the next bind
 * reuses it whatever name it is given. CableUtilitiesTest writes firmware files into the fixture's
 * temporary root.
 */
#include "tests/driver/DriverTestFixture.h"

#include "platform/DynamicLibrary.h"

#include <atomic>
#include <fstream>
#include <thread>

class TransportBindingTest : public DriverCoreTest {};

TEST_F(TransportBindingTest, BindsTheNamedLibraryFromItsOwnFolder) {
    ASSERT_TRUE(bindFake());
    EXPECT_TRUE(is_transport_bound());
    // A bound transport forwards ice_command to the fake, which returns 0.
    EXPECT_EQ(ice_command(ICE_SET_LOGGING, 1), 0);
    // A second name while bound keeps the first library.
    EXPECT_TRUE(load_transport_library("NoEntryTapdrv"));
    // ICE_GET_LINK_NAME gets a writable 200-character buffer. The call list below shows that the
    // first library still answers it.
    EXPECT_EQ(
        ice_command(ICE_GET_LINK_NAME, reinterpret_cast<intptr_t>(std::string(200, 'x').data())),
        0);
    EXPECT_EQ(fakeCalls(), (std::vector<int>{ICE_SET_LOGGING, ICE_GET_LINK_NAME}));
    // Neither the second load nor the calls post any message.
    EXPECT_TRUE(upward_log::records().empty());
    EXPECT_TRUE(unload_transport_library());
    EXPECT_FALSE(is_transport_bound());
    // Unloading with nothing bound also succeeds, so a second unload is harmless.
    EXPECT_TRUE(unload_transport_library());
}

TEST_F(TransportBindingTest, LoadFailuresAreReportedAndLeaveNothingBound) {
    struct Case {
        const char* name;
        const char* messageStart;
    };
    // A missing file and a name with a relative folder both fail as a load error that quotes the
    // given text. A library without an IceCommand entry fails with a message of its own.
    const Case cases[] = {
        {"Missing", "Driver \"Missing\" DLL load error: "},
        {"../fakebin/FakeTapdrv", "Driver \"../fakebin/FakeTapdrv\" DLL load error: "},
        {"NoEntryTapdrv", "IceCommand function is not found in NoEntryTapdrv\n"},
    };
    for (const Case& c : cases) {
        upward_log::clear();
        EXPECT_FALSE(load_transport_library(c.name)) << c.name;
        EXPECT_FALSE(is_transport_bound());
        const auto errors = upward_log::errors();
        ASSERT_EQ(errors.size(), 1u) << c.name;
        // rfind at position 0 checks only that the message starts with the expected text; whatever
        // follows is not checked.
        EXPECT_EQ(errors[0].rfind(c.messageStart, 0), 0u) << errors[0];
        // Each of the three messages ends with a newline.
        EXPECT_EQ(errors[0].back(), '\n');
    }
    // After the library without an entry, a real transport can still be bound.
    EXPECT_TRUE(bindFake());
}

TEST_F(TransportBindingTest, TransportFailuresAreThrownWithTheirCode) {
    ASSERT_TRUE(bindFake());
    FakeTapdrvFailCommand(ICE_READ_MEMORY, 0x80070007u, 1);
    try {
        uint8_t buffer[4];
        // The exception carries the transport's code unchanged.
        ice_command(ICE_READ_MEMORY, 0, 0, 4, reinterpret_cast<intptr_t>(buffer));
        FAIL() << "no exception";
    } catch (const KORVANE__::KErrorHandling& e) {
        EXPECT_EQ(e.errorCode(), 0x80070007u);
    }
    EXPECT_EQ(transport_error_text(0x80070007u), "Fake transport error 0x80070007");
}

TEST_F(TransportBindingTest, WithoutTransportCallsFailInsteadOfCrashing) {
    try {
        // With no library bound, ice_command throws kNoTransportBound.
        ice_command(ICE_GO);
        FAIL() << "no exception";
    } catch (const KORVANE__::KErrorHandling& e) {
        EXPECT_EQ(e.errorCode(), kNoTransportBound);
    }
    // With nothing bound, the code has no text, so an empty string comes back.
    EXPECT_EQ(transport_error_text(5), "");
}

namespace {

// The held command's callback sets this on another thread while the test thread spins on it, hence
// atomic.
std::atomic<bool> g_inside{false};

void markInside(int) {
    g_inside = true;
}

} // namespace

// A command from a second thread waits until the first one has left the transport; only an
// abort goes in beside it.
TEST_F(TransportBindingTest, CommandsOfTwoThreadsTakeTurnsAndOnlyAnAbortPasses) {
    ASSERT_TRUE(bindFake());
    g_inside = false;
    FakeTapdrvBlockCommand(ICE_STEP, markInside);
    // The step thread expects ICE_STEP to throw, because the abort below ends it.
    std::thread step([] { EXPECT_THROW(ice_command(ICE_STEP), KORVANE__::KErrorHandling); });
    // Spin until the step is held inside the fake, so the stop starts while the transport is busy.
    while (!g_inside) {
        std::this_thread::yield();
    }
    std::thread stop([] {
        try {
            ice_command(ICE_STOP);
        } catch (const KORVANE__::KErrorHandling&) {
        }
    });
    // Either the stop got into the transport beside the step, or it waits for its turn.
    while (FakeTapdrvCallCount() < 2 && transport_calls_queued() == 0) {
        std::this_thread::yield();
    }
    // The call list still holds only the step, so the stop is waiting its turn, not inside the
    // transport.
    EXPECT_EQ(fakeCalls(), std::vector<int>{ICE_STEP});
    // The abort ends the step that waits inside; the stop follows it.
    ice_command(ICE_ABORT);
    step.join();
    stop.join();
    // The order shows that the abort went in while the step was held, and the stop entered only
    // after the step had left.
    EXPECT_EQ(fakeCalls(), (std::vector<int>{ICE_STEP, ICE_ABORT, ICE_STOP}));
    // No call is left waiting.
    EXPECT_EQ(transport_calls_queued(), 0);
}

// A command still inside the transport keeps it loaded: unloading waits for its return.
TEST_F(TransportBindingTest, UnloadWaitsForACommandInsideTheTransport) {
    ASSERT_TRUE(bindFake());
    g_inside = false;
    FakeTapdrvBlockCommand(ICE_GO, markInside);
    // The held ICE_GO is expected to end in an exception once it is released.
    std::thread command([] { EXPECT_THROW(ice_command(ICE_GO), KORVANE__::KErrorHandling); });
    while (!g_inside) {
        std::this_thread::yield();
    }
    std::atomic<bool> unloaded{false};
    // Unload runs on its own thread because it blocks until the held command returns.
    std::thread terminate([&unloaded] {
        unload_transport_library();
        unloaded = true;
    });
    // The entry is forgotten at once, so no new call starts.
    while (is_transport_bound()) {
        std::this_thread::yield();
    }
    // Once unbound, a new command throws at once rather than waiting for the unload.
    EXPECT_THROW(ice_command(ICE_STOP), KORVANE__::KErrorHandling);
    // Releasing the held command lets it return, and only then can the unload finish.
    FakeTapdrvRelease();
    command.join();
    terminate.join();
    EXPECT_TRUE(unloaded);
    const std::string journal = FakeTapdrvJournal();
    // The fake's journal must record the command's return before the library's unload.
    const auto returned = journal.find("returned 4");
    const auto gone = journal.find("unloaded");
    ASSERT_NE(returned, std::string::npos) << journal;
    ASSERT_NE(gone, std::string::npos) << journal;
    EXPECT_LT(returned, gone) << journal;
}

namespace {

// Reports failure for any handle, so the platform's unload step fails.
int refuseToUnload(void*) {
    return -1;
}

} // namespace

TEST_F(TransportBindingTest, FailedUnloadIsReportedAndKeepsTheLibraryForTheNextSession) {
    ASSERT_TRUE(bindFake());
    vexa::platform::setLibraryUnloaderForTesting(refuseToUnload);
    // Puts the real unloader back on every exit from the test, including a failed ASSERT.
    const struct Restore {
        ~Restore() { vexa::platform::setLibraryUnloaderForTesting(nullptr); }
    } restore;
    upward_log::clear();
    EXPECT_FALSE(unload_transport_library());
    EXPECT_EQ(upward_log::errors(),
              (std::vector<std::string>{"Failed to unload TAPDrv dynamic library\n"}));
    // Even after the failed unload the transport counts as unbound, and the journal shows the
    // library was never unloaded.
    EXPECT_FALSE(is_transport_bound());
    EXPECT_EQ(std::string(FakeTapdrvJournal()).find("unloaded"), std::string::npos);

    // The next session binds the library still loaded, whatever name it gives.
    upward_log::clear();
    // The library still loaded is bound again, without any error, although the name given is one
    // that has no IceCommand entry.
    EXPECT_TRUE(load_transport_library("NoEntryTapdrv"));
    EXPECT_TRUE(is_transport_bound());
    EXPECT_EQ(ice_command(ICE_SET_LOGGING, 1), 0);
    EXPECT_EQ(fakeCalls(), (std::vector<int>{ICE_SET_LOGGING}));
    EXPECT_TRUE(upward_log::errors().empty());

    // The real unloader is restored here so that this unload succeeds and the journal records it.
    vexa::platform::setLibraryUnloaderForTesting(nullptr);
    EXPECT_TRUE(unload_transport_library());
    EXPECT_NE(std::string(FakeTapdrvJournal()).find("unloaded"), std::string::npos);
    EXPECT_TRUE(upward_log::errors().empty());
}

class CableUtilitiesTest : public DriverCoreTest {
protected:
    // Writes the bytes to cable.fw in the temporary root and returns its path. Opening the stream
    // truncates any earlier file of that name.
    std::string firmwareFile(const std::vector<uint8_t>& bytes) {
        const auto path = m_root.root() / "cable.fw";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        return path.string();
    }
};

TEST_F(CableUtilitiesTest, SerialNumbersComeFromTheUsbTransport) {
    FakeTapdrvSetSerials("SN-A\nSN-B");
    char serials[256] = "stale";
    char message[256] = "";
    // Returns 1 and copies the fake's newline-separated list as it is, replacing the buffer's old
    // text.
    EXPECT_EQ(get_usb_serial_numbers(serials, message), 1);
    EXPECT_STREQ(serials, "SN-A\nSN-B");

    struct Case {
        const char* ini;
        const char* message;
    };
    // In one ini the TapDrvUsb entry is absent; the other names a missing library. Both return 0,
    // empty the list and explain why in the message.
    const Case cases[] = {
        {"[TapDrv]\nTapDrvSerial=FakeTapdrv\n",
         "Could not find the USB Tapdrv.driver in driver.ini"},
        {"[TapDrv]\nTapDrvUsb=Missing\n", "Could not load the interface driver, Missing"},
    };
    for (const Case& c : cases) {
        m_root.writeDriverIni(c.ini);
        std::strcpy(serials, "stale");
        EXPECT_EQ(get_usb_serial_numbers(serials, message), 0);
        EXPECT_STREQ(serials, "");
        EXPECT_STREQ(message, c.message);
    }
}

// The program's 256-byte buffer gets the whole serial numbers that fit it, never more.
TEST_F(CableUtilitiesTest, TheProgramsListHoldsOnlyWholeSerialNumbers) {
    std::string cables;
    for (int i = 0; i < 20; ++i) {
        // Twenty serials of 20 letters each, joined by newlines, make 419 characters. The cut
        // lands at 12 * 21 - 1 = 251, because a thirteenth entry would need 272.
        cables += (i == 0 ? "" : "\n") + std::string(20, static_cast<char>('A' + i));
    }
    FakeTapdrvSetSerials(cables.c_str());
    // The '#' bytes past kProgramSerialListSize must come back untouched, proving nothing is
    // written beyond the program's buffer.
    std::vector<char> serials(kProgramSerialListSize + 64, '#');
    char message[256] = "";
    EXPECT_EQ(get_usb_serial_numbers(serials.data(), message), 1);
    EXPECT_EQ(std::string(serials.data() + kProgramSerialListSize, 64), std::string(64, '#'));
    // Twelve entries of 20 characters and their separators fit in 255.
    EXPECT_EQ(std::string(serials.data()), cables.substr(0, 12 * 21 - 1));
}

TEST_F(CableUtilitiesTest, UpgradeHandsImageAndTrailerToTheChosenCable) {
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    // The file's last 16 bytes form the trailer. Its first four are read little-endian as
    // 0x12345678, and the five bytes before the trailer are the image.
    const std::vector<uint8_t> trailer = {0x78, 0x56, 0x34, 0x12, 9, 9, 9, 9,
                                          9,    9,    9,    9,    9, 9, 9, 9};
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    const std::string file = firmwareFile(bytes);

    struct Case {
        const char* cables;
        const char* wanted;
        const char* upgraded; // null: refused
    };
    // Matching ignores case, and the wanted spelling is what gets passed on. With a single cable
    // that cable is upgraded whatever name is asked. An unknown name among several cables is
    // refused.
    const Case cases[] = {
        {"SN-A\nSN-B", "sn-b", "sn-b"},
        {"ONLY", "OTHER", "ONLY"},
        {"SN-A\nSN-B", "SN-C", nullptr},
    };
    for (const Case& c : cases) {
        FakeTapdrvReset();
        upward_log::clear();
        FakeTapdrvSetSerials(c.cables);
        char message[256] = "";
        const int result = upgrade_usb_firmware(c.wanted, file.c_str(), message);
        if (c.upgraded == nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(FakeTapdrvUpgradeCount(), 0);
            const char* text = "The specified Usb SerialNumber is not found. Please check the "
                               "settings or connection.\n";
            EXPECT_STREQ(message, text);
            EXPECT_EQ(upward_log::errors(), std::vector<std::string>{text});
            continue;
        }
        EXPECT_EQ(result, 1) << c.wanted;
        EXPECT_EQ(FakeTapdrvUpgradeCount(), 1);
        EXPECT_STREQ(FakeTapdrvUpgradeSerial(), c.upgraded);
        EXPECT_EQ(FakeTapdrvUpgradeImageSize(), 5u);
        EXPECT_EQ(std::vector<uint8_t>(FakeTapdrvUpgradeImage(), FakeTapdrvUpgradeImage() + 5),
                  (std::vector<uint8_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(FakeTapdrvUpgradeTrailer(), 0x12345678u);
    }
}

TEST_F(CableUtilitiesTest, UpgradeEdgeFiles) {
    FakeTapdrvSetSerials("ONLY");
    // Exactly a trailer: an empty image.
    const std::string trailerOnly =
        firmwareFile({0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    char message[256] = "";
    EXPECT_EQ(upgrade_usb_firmware("ONLY", trailerOnly.c_str(), message), 1);
    EXPECT_EQ(FakeTapdrvUpgradeImageSize(), 0u);
    EXPECT_EQ(FakeTapdrvUpgradeTrailer(), 0xDEADBEEFu);

    // Shorter than a trailer: refused before the transport sees it.
    const std::string tooShort = firmwareFile({1, 2, 3});
    std::strcpy(message, "Upgrade:");
    EXPECT_EQ(upgrade_usb_firmware("ONLY", tooShort.c_str(), message), 0);
    // The count is still 1 from the call before, so the short file never reached the transport.
    EXPECT_EQ(FakeTapdrvUpgradeCount(), 1);
    // The buffer's old text stays as a prefix, followed by a space and the failure text.
    EXPECT_EQ(std::string(message).rfind("Upgrade: The file ", 0), 0u) << message;

    std::strcpy(message, "Upgrade:");
    EXPECT_EQ(upgrade_usb_firmware("ONLY", "/nonexistent/cable.fw", message), 0);
    EXPECT_STREQ(message, "Upgrade: Unable to open the file /nonexistent/cable.fw for reading");

    EXPECT_EQ(upgrade_usb_firmware("ONLY", "", message), 1);
    EXPECT_EQ(std::string(message).rfind("Could not find the function (upgradeFirmware)", 0), 0u);

    // Without a message buffer the failures become error messages.
    upward_log::clear();
    // With a null message buffer the same failure is posted as an error, without any prefix.
    EXPECT_EQ(upgrade_usb_firmware("ONLY", "/nonexistent/cable.fw", nullptr), 0);
    EXPECT_EQ(
        upward_log::errors(),
        std::vector<std::string>{"Unable to open the file /nonexistent/cable.fw for reading"});
}

TEST_F(CableUtilitiesTest, UpgradeWithoutCablesReportsTheListsMessage) {
    // With no serial list the fake reports no cables, so the upgrade stops at enumeration and puts
    // this text in both the message and the error log.
    FakeTapdrvSetSerials(nullptr);
    char message[256] = "";
    EXPECT_EQ(upgrade_usb_firmware("ANY", "x.fw", message), 0);
    const std::string expected =
        "USB enumeration failed. Device may not be connected or device driver is not installed.\n";
    EXPECT_EQ(message, expected);
    EXPECT_EQ(upward_log::errors(), std::vector<std::string>{expected});

    // A TapDrvUsb value of only blanks counts as no name and gives a different error, ending in a
    // carriage return.
    m_root.writeDriverIni("[TapDrv]\nTapDrvUsb=  \n");
    upward_log::clear();
    EXPECT_EQ(upgrade_usb_firmware("ANY", "x.fw", message), 0);
    EXPECT_EQ(upward_log::errors(),
              std::vector<std::string>{"The file TapDrv name is not found in driver.ini. Please "
                                       "contact Korvane technical support\r"});
}
