/*
 * Exercises FlashData: its defaults and what reset keeps, the reference-counted singleton, the
 * message queue read through firstMessage and nextMessage, the file list and the address range
 * read from Intel HEX images, the offset applied to overlap checks, serial stepping within its
 * byte size, the page list, address validity against pages, and the fall-back of the flash type.
 * dataRecord and image write one-byte records into a TempFolder that lives for one test. drain
 * reads every queued message through the cursor.
 */
#include "flash/FlashData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// A data record of one byte at address, as an Intel HEX line.
std::string dataRecord(uint32_t address, uint8_t byte) {
    // Intel HEX checksum: the two's complement of the byte count (1), both address bytes, the
    // record type (0) and the data byte. For address 0x0200 and byte 0x5A the sum is 0x5D, so sum
    // is 0xA3, and all six bytes then add to 0x100, whose low byte is zero.
    const uint8_t sum =
        static_cast<uint8_t>(-(1 + ((address >> 8) & 0xFF) + (address & 0xFF) + 0 + byte) & 0xFF);
    char line[32];
    // A data record holds only the low 16 bits of the address, so every address used below stays
    // under 0x10000. The line is 14 characters plus the terminator, well inside the buffer.
    std::snprintf(line, sizeof line, ":01%04X00%02X%02X\n", address & 0xFFFF, byte, sum);
    return line;
}

// Owns a unique directory for one test and deletes it, with all its files, on destruction. Removal
// errors are ignored so the destructor never throws.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/vexa-flash-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string file(const std::string& name, const std::string& text) const {
        const std::string path = (m_path / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed to code that reads the file.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

private:
    std::filesystem::path m_path;
};

// An image with one byte at each address.
std::string image(const TempFolder& folder, const std::string& name,
                  const std::vector<uint32_t>& addresses) {
    std::string text;
    for (uint32_t address : addresses) {
        text += dataRecord(address, 0x5A);
    }
    // The end-of-file record closes the image; an empty address list yields an image holding only
    // that record.
    return folder.file(name, text + ":00000001FF\n");
}

// Collects messages from the start of the queue. An empty string ends the loop, so it also stops
// at any message whose text is empty.
std::vector<std::string> drain(FlashData& data) {
    std::vector<std::string> texts;
    for (std::string text = data.firstMessage(); !text.empty(); text = data.nextMessage()) {
        texts.push_back(text);
    }
    return texts;
}

} // namespace

// reset must restore every default that expectDefaults checks, yet keep verify-after-write, the
// internal page selection, the page list and the queued messages.
TEST(FlashData, StartsAndResetsToTheNewProjectSettings) {
    FlashData data;
    const auto expectDefaults = [&data] {
        EXPECT_EQ(data.getSerial(), Int96(0xFF));
        EXPECT_EQ(data.getSerialSize(), 1);
        EXPECT_EQ(data.getSingleValue(), "ff");
        EXPECT_EQ(data.getFlashType(), FlashData::kFlashNone);
        EXPECT_EQ(data.getOffset(), 0);
        EXPECT_FALSE(data.getEraseBeforeBurn());
        EXPECT_TRUE(data.getFiles().empty());
        EXPECT_FALSE(data.isModified());
    };
    expectDefaults();

    data.setSerial(Int96(0x1234u));
    data.setSerialSize(4);
    data.setSingleValue("10.0.0.1");
    data.setOffset(-16);
    data.setEraseBeforeBurn(true);
    data.addFlashFile("a.hex");
    data.setVerifyAfterWrite(true);
    data.setPageSelected(0, 1);
    data.addPage(1, 0x100, 0x1FF, 1, 1, "CS0");
    data.postMessage("kept");
    data.reset();

    expectDefaults();
    // What the target and the window told the record outlives a new project.
    EXPECT_TRUE(data.getVerifyAfterWrite());
    EXPECT_EQ(data.getInternalSelected(), 1);
    int id = 0;
    uint32_t start = 0, end = 0;
    int valid = 0, selected = 0;
    std::string cs;
    // The page added before reset is still there as the first node.
    EXPECT_TRUE(data.firstPageNode(id, start, end, valid, selected, cs));
    EXPECT_EQ(drain(data), std::vector<std::string>{"kept"});
}

// Each instance call here is matched by one release, so after two instance calls the object
// survives the first release and goes with the second. The object made after the last release
// starts at offset 0, not the 7 set before. The first assertion needs every earlier test to have
// released its instance.
TEST(FlashData, SingletonLivesFromFirstInstanceToLastRelease) {
    ASSERT_FALSE(FlashData::exists());
    FlashData* first = FlashData::instance();
    FlashData* second = FlashData::instance();
    EXPECT_EQ(first, second);
    first->setOffset(7);
    FlashData::release();
    EXPECT_TRUE(FlashData::exists());
    FlashData::release();
    EXPECT_FALSE(FlashData::exists());
    FlashData* fresh = FlashData::instance();
    EXPECT_EQ(fresh->getOffset(), 0);
    FlashData::release();
}

TEST(FlashData, MessagesDrainInPostingOrderUntilCleared) {
    FlashData data;
    // Both reads on an empty queue return the empty string that ends a drain.
    EXPECT_EQ(data.nextMessage(), "");
    EXPECT_EQ(data.firstMessage(), "");
    data.postMessage("Erasing");
    data.postMessage("Programming");
    data.postMessage("Done");
    EXPECT_EQ(drain(data), (std::vector<std::string>{"Erasing", "Programming", "Done"}));
    // After the end the cursor stays there; a second drain starts over.
    EXPECT_EQ(data.nextMessage(), "");
    EXPECT_EQ(drain(data).size(), 3u);
    // clearMessages empties the queue, so a later read from the start finds nothing.
    data.clearMessages();
    EXPECT_EQ(data.firstMessage(), "");
    EXPECT_EQ(data.nextMessage(), "");
}

// Four workers post 200 numbered texts each while this thread drains at the same time. Afterwards
// one full drain must hold all 800, with each worker's numbers in posting order. The interleaving
// between workers is not checked.
TEST(FlashData, MessagesPostedFromWorkersAreAllDrainedInTheirOrder) {
    FlashData data;
    constexpr int kWorkers = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&data, w] {
            for (int i = 0; i < kEach; ++i) {
                data.postMessage(std::to_string(w) + ":" + std::to_string(i));
            }
        });
    }
    // The window may read while the operation still posts.
    for (int i = 0; i < 50; ++i) {
        // These drains only race the posters; their results are discarded.
        drain(data);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    const std::vector<std::string> texts = drain(data);
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kWorkers * kEach));
    // next[w] is the number expected next from worker w; the text "2:17" must be the eighteenth
    // from worker 2.
    std::vector<int> next(kWorkers, 0);
    for (const std::string& text : texts) {
        const int w = std::stoi(text.substr(0, text.find(':')));
        EXPECT_EQ(std::stoi(text.substr(text.find(':') + 1)), next[w]++) << text;
    }
}

// An empty path adds nothing and leaves the record unmodified. A path equal to one already listed
// apart from letter case is skipped unless the second argument is true.
TEST(FlashData, AddingFilesSkipsCaseInsensitiveDuplicatesUnlessAsked) {
    TempFolder folder;
    const std::string low = image(folder, "low.hex", {0x0200, 0x0210});
    const std::string high = image(folder, "high.hex", {0x1000, 0x1400});
    FlashData data;

    data.addFlashFile("");
    EXPECT_TRUE(data.getFiles().empty());
    EXPECT_FALSE(data.isModified());

    data.addFlashFile(low);
    int lowest = 0, highest = 0;
    EXPECT_TRUE(data.getFileAddressRange(lowest, highest));
    EXPECT_EQ(lowest, 0x0200);
    EXPECT_EQ(highest, 0x0210);
    EXPECT_TRUE(data.isModified());

    std::string upper = low;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    data.addFlashFile(upper);
    EXPECT_EQ(data.getFiles().size(), 1u);
    data.addFlashFile(upper, true);
    EXPECT_EQ(data.getFiles().size(), 2u);

    // setFlashFile replaces the list with one file and addFlashFile appends, so the range spans
    // both images: 0x0200 from low.hex and 0x1400 from high.hex.
    data.setFlashFile(high);
    data.addFlashFile(low);
    EXPECT_EQ(data.getFiles(), (std::vector<std::string>{high, low}));
    EXPECT_TRUE(data.getFileAddressRange(lowest, highest));
    EXPECT_EQ(lowest, 0x0200);
    EXPECT_EQ(highest, 0x1400);
}

TEST(FlashData, SetFlashFileComputesTheRangeOrZeroOnFailure) {
    TempFolder folder;
    const std::string good = image(folder, "good.hex", {0x0300, 0x0380});
    // The single data record ends in checksum 00, while 1 + 3 + 0 + 0 + 0xAA needs 0x52 to
    // balance, so this image is expected not to read.
    const std::string bad = folder.file("bad.hex", ":01030000AA00\n:00000001FF\n");
    FlashData data;
    int lowest = -1, highest = -1;

    EXPECT_TRUE(data.setFlashFile(good));
    EXPECT_EQ(data.currentFile(), good);
    EXPECT_TRUE(data.getFileAddressRange(lowest, highest));
    EXPECT_EQ(lowest, 0x0300);
    EXPECT_EQ(highest, 0x0380);

    EXPECT_FALSE(data.setFlashFile(bad));
    // A failed read reports no range and writes zeros to both outputs, overwriting the range from
    // good.hex.
    EXPECT_FALSE(data.getFileAddressRange(lowest, highest));
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 0);

    // An empty name returns false but still clears the list and marks the record modified.
    data.setModified(false);
    EXPECT_FALSE(data.setFlashFile(""));
    EXPECT_TRUE(data.getFiles().empty());
    EXPECT_TRUE(data.isModified());
}

TEST(FlashData, FileRangeOverlapAppliesTheOffset) {
    TempFolder folder;
    const std::string file = image(folder, "f.hex", {0x1000, 0x10FF});
    FlashData data;
    // With no files the check answers true for any range.
    EXPECT_TRUE(data.fileRangeOverlaps(0x9000, 0x9FFF)); // no files: everything may overlap
    data.setFlashFile(file);
    // The offset moves the image from [0x1000, 0x10FF] to [0x1100, 0x11FF]. The cases probe each
    // boundary and show that both ends count as inside: end 0x1100 and start 0x11FF overlap, while
    // end 0x10FF and start 0x1200 do not.
    data.setOffset(0x100);
    // Image at [0x1100, 0x11FF] after the offset.
    const std::vector<std::tuple<uint32_t, uint32_t, bool>> cases = {
        {0x0000, 0x10FF, false}, {0x0000, 0x1100, true}, {0x11FF, 0x2000, true},
        {0x1200, 0x2000, false}, {0x1150, 0x1160, true},
    };
    for (const auto& [start, end, overlaps] : cases) {
        EXPECT_EQ(data.fileRangeOverlaps(start, end), overlaps) << std::hex << start;
    }
}

// With the serial address at 0x100, a range holds it only when start <= 0x100 < end: [0x100,
// 0x101) does, [0x0F0, 0x100) does not.
TEST(FlashData, SerialAddressRangeIncludesStartOnly) {
    FlashData data;
    data.setSerialAddress(0x100);
    EXPECT_TRUE(data.serialAddressInRange(0x100, 0x101));
    EXPECT_FALSE(data.serialAddressInRange(0x0F0, 0x100));
    EXPECT_FALSE(data.serialAddressInRange(0x101, 0x200));
}

TEST(FlashData, SerialIncrementWrapsPastItsSize) {
    struct Case {
        int size;
        uint64_t serial;
        int step;
        uint64_t expected;
    };
    // The serial lives in size bytes. A step past the largest value (0xFFFE + 3 in two bytes) or
    // below zero (0 - 1) gives 0, not a wrapped remainder. A result that fits, such as 0x100000000
    // in six bytes, is kept. Size 0 leaves 0.
    const std::vector<Case> cases = {
        {2, 0xFFFE, 3, 0}, {2, 0xFFFC, 3, 0xFFFF}, {1, 0x10, -1, 0x0F},
        {1, 0x00, -1, 0},  {4, 0xFFFFFFFF, 1, 0},  {6, 0xFFFFFFFF, 1, 0x100000000},
        {0, 0x00, 0, 0},
    };
    for (const Case& c : cases) {
        FlashData data;
        data.setSerialSize(c.size);
        data.setSerial(Int96(c.serial));
        data.setSerialStep(c.step);
        data.incrementSerial();
        EXPECT_EQ(data.getSerial(), Int96(c.expected)) << c.size << " " << c.serial;
    }
    // At twelve bytes all 96 bits are in use, so all-ones plus one must also give zero.
    FlashData wide;
    wide.setSerialSize(12);
    wide.setSerial(~Int96());
    wide.setSerialStep(1);
    wide.incrementSerial();
    EXPECT_TRUE(wide.getSerial().isZero());
}

// Pages come back sorted by start address, with equal starts in insertion order. Selecting by id
// changes only that page, and an unknown id is ignored.
TEST(FlashData, PagesKeepStartAddressOrderAndSelection) {
    FlashData data;
    data.addPage(1, 0x8000, 0x8FFF, 1, 0, "CS1");
    data.addPage(2, 0x4000, 0x4FFF, 1, 1, "CS0");
    data.addPage(3, 0x8000, 0x80FF, 0, 1, "CS2"); // equal start: after the earlier one
    data.addPage(4, 0x9000, 0x9FFF, 1, 1, "CS1");
    data.setPageSelected(1, 1);
    data.setPageSelected(99, 1); // no such page: nothing

    std::vector<int> order;
    std::vector<int> selection;
    int id = 0, valid = 0, selected = 0;
    uint32_t start = 0, end = 0;
    std::string cs;
    for (bool more = data.firstPageNode(id, start, end, valid, selected, cs); more;
         more = data.nextPageNode(id, start, end, valid, selected, cs)) {
        order.push_back(id);
        selection.push_back(selected);
    }
    EXPECT_EQ(order, (std::vector<int>{2, 1, 3, 4}));
    // Page 1 was added unselected and then selected; the others were added selected.
    EXPECT_EQ(selection, (std::vector<int>{1, 1, 1, 1}));
    // Past the last node the cursor keeps answering false.
    EXPECT_FALSE(data.nextPageNode(id, start, end, valid, selected, cs));

    data.clearPages();
    EXPECT_FALSE(data.firstPageNode(id, start, end, valid, selected, cs));
}

// Page 2 is invalid and page 4 unselected. As the cases show, a range passes when both its ends
// lie in valid, selected pages: 0x4800-0x6800 passes even though page 2 lies between them.
// 0x4800-0x5800 fails because it ends in page 2, and 0x3FFF lies in no page.
TEST(FlashData, ExternalRangesNeedValidSelectedPages) {
    FlashData data;
    data.addPage(1, 0x4000, 0x4FFF, 1, 1, "CS0");
    data.addPage(2, 0x5000, 0x5FFF, 0, 1, "CS0"); // not valid
    data.addPage(3, 0x6000, 0x6FFF, 1, 1, "CS1");
    data.addPage(4, 0x7000, 0x7FFF, 1, 0, "CS1"); // not selected

    data.setDeviceValid(FlashData::kFlashDevices, false);
    EXPECT_FALSE(data.isAddressRangeValid(FlashData::kFlashDevices, 0x4000, 0x4010));
    data.setDeviceValid(FlashData::kFlashDevices, true);
    const std::vector<std::tuple<uint32_t, uint32_t, bool>> cases = {
        {0x4000, 0x4FFF, true},  {0x4800, 0x6800, true},  {0x4800, 0x5800, false},
        {0x5100, 0x6100, false}, {0x6000, 0x7000, false}, {0x3FFF, 0x4000, false},
    };
    for (const auto& [first, last, valid] : cases) {
        EXPECT_EQ(data.isAddressRangeValid(FlashData::kFlashDevices, first, last), valid)
            << std::hex << first << "-" << last;
    }
    // Any type other than kFlashDevices answers false here.
    EXPECT_FALSE(data.isAddressRangeValid(2, 0x4000, 0x4010));

    uint32_t first = 1, last = 2;
    // setFlashType may fall back to another type, as the next test shows, so the assertion checks
    // that this one was kept.
    data.setFlashType(FlashData::kFlashExternal);
    ASSERT_EQ(data.getFlashType(), FlashData::kFlashExternal);
    // The range runs from the lowest start to the highest end of the valid, selected pages 1 and
    // 3.
    EXPECT_TRUE(data.selectedPageRange(first, last));
    EXPECT_EQ(first, 0x4000u);
    EXPECT_EQ(last, 0x6FFFu);

    data.setPageSelected(1, 0);
    data.setPageSelected(3, 0);
    first = 1;
    last = 2;
    // With no page selected, the call returns false and leaves both outputs as they were.
    EXPECT_FALSE(data.selectedPageRange(first, last));
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(last, 2u);
}

TEST(FlashData, FlashTypeNeedsTheDatabasesItUses) {
    struct Case {
        bool cpuValid;
        bool deviceValid;
        int requested;
        int expected;
    };
    // Each requested type needs its databases: 0 needs the CPU one, 1 the device one and 2 both,
    // while 3 needs neither. Any request that cannot be met, and an unknown one such as 7, gives
    // 3.
    const std::vector<Case> cases = {
        {true, false, 0, 0}, {false, true, 0, 3}, {false, true, 1, 1}, {true, false, 1, 3},
        {true, true, 2, 2},  {true, false, 2, 3}, {true, true, 3, 3},  {true, true, 7, 3},
    };
    for (const Case& c : cases) {
        FlashData data;
        data.setDeviceValid(FlashData::kCpuDevices, c.cpuValid);
        data.setDeviceValid(FlashData::kFlashDevices, c.deviceValid);
        data.setFlashType(c.requested);
        EXPECT_EQ(data.getFlashType(), c.expected) << c.requested;
    }
}
