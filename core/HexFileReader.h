#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

// Reads an Intel HEX image record by record, or as blocks of contiguous data for the flash
// engine. The reader is itself the stream it reads. Nothing throws: every failure leaves a
// sentence in getMessage() and a result of 0, and the reader stays behind the failing line.
//
// Addresses are 24-bit (the chip's whole address space); a record reaching past 0xFFFFFF,
// or an extended linear address above 0x00FF, is refused as out of bounds.
class HexFileReader : public std::ifstream {
public:
    // Largest maxSize that readBlock accepts.
    static constexpr int32_t kMaxBlockSize = 10240;
    // One past the highest address a record may hold.
    static constexpr uint32_t kAddressLimit = 0x1000000;
    // Bytes a record buffer must hold.
    static constexpr uint32_t kMaxRecordLength = 255;

    // Opens the file; when it cannot be opened the message is set at once and every
    // later read fails the same way.
    explicit HexFileReader(const char* path);
    // Reads an image held in memory; name stands for the path in the messages.
    HexFileReader(const char* name, std::string_view image);
    ~HexFileReader() override;

    HexFileReader(const HexFileReader&) = delete;
    HexFileReader& operator=(const HexFileReader&) = delete;

    // The next data record into data (at least kMaxRecordLength bytes).
    // 1: a data record; 2: the end of the data (end-of-file record or end of the file);
    // 0: failure.
    int readRecord(uint32_t& address, uint8_t* data, uint32_t& length);

    // The next run of contiguous data into data (maxSize bytes). A block is never longer
    // than maxSize, merged records stay below maxSize, and no block crosses a non-zero
    // boundary: the boundary address starts the upper part. 1: a block; 2: no data left;
    // 0: failure (a single record longer than maxSize among them). Once it has failed,
    // every further call (and checkFile) fails with the same message.
    int readBlock(uint32_t& address, uint8_t* data, int32_t& length, int32_t maxSize,
                  uint32_t lowBoundary, uint32_t highBoundary);

    // Reads the whole file with the arguments a run will pass to readBlock, so that every
    // failure the run could meet is met before anything is erased. On success the reader
    // is back at the start of the file, as freshly opened. On failure the message is set.
    bool checkFile(int32_t maxSize, uint32_t lowBoundary, uint32_t highBoundary);

    // The lowest address and the highest last address of the data records. The reading
    // position and state are restored afterwards, whatever the outcome.
    bool getAddressRange(uint32_t& minimum, uint32_t& maximum);

    // Share of the file consumed so far, 0 to 100.
    uint32_t percentRead() const;

    // What the last failure was, for callers that word their own messages.
    enum class Failure { None, Open, Record, Checksum, Bounds, Read, Limit, RecordType };
    Failure failure() const { return m_failure; }
    // Of a record that failed its checksum: the checksum it carries and the one its bytes
    // give.
    uint8_t recordChecksum() const { return m_recordChecksum; }
    uint8_t computedChecksum() const { return m_computedChecksum; }

    // Loaders that run the program read the start address of types 03 (segment:offset)
    // and 05 (linear) from the record data; by default 03 is skipped and 05 refused.
    void readStartRecords(bool on) { m_readStartRecords = on; }
    // The last start address read; false when the file gave none so far.
    bool startAddress(uint32_t& address) const {
        address = m_startAddress;
        return m_hasStartAddress;
    }

    const std::string& getMessage() const { return m_message; }
    const std::string& getPath() const { return m_path; }

private:
    enum class Line { Read, End, Failed };

    void init();
    Line nextLine();
    // Puts a line taken at its record's length back, to be found by searching; false
    // when the last line was found so.
    bool unguessLine();
    bool setFailure(const char* text);
    int nextBlock(uint32_t& address, uint8_t* data, int32_t& length, int32_t maxSize,
                  uint32_t lowBoundary, uint32_t highBoundary);
    bool deliverBlock(uint32_t& address, uint8_t* data, int32_t& length, int32_t maxSize,
                      uint32_t lowBoundary, uint32_t highBoundary);
    void rewind();
    bool seekTo(uint64_t offset);

    std::string m_path;
    std::string m_message;
    // 64-bit so that images above 42 MB of text still give a true percentage.
    uint64_t m_fileSize = 0;
    // Characters consumed so far, so also the reading offset from the start.
    uint64_t m_bytesRead = 0;
    uint32_t m_blockAddress = 0;
    uint32_t m_extendedAddress = 0;
    uint8_t m_blockData[11264] = {};
    int32_t m_blockLength = 0;
    bool m_endReached = false;
    bool m_blockFailed = false;
    Failure m_failure = Failure::None;
    uint8_t m_recordChecksum = 0;
    uint8_t m_computedChecksum = 0;
    bool m_readStartRecords = false;
    bool m_hasStartAddress = false;
    uint32_t m_startAddress = 0;

    // False once the file has run dry.
    bool fill();

    bool m_open = false;
    std::stringbuf m_memory;
    // Text read ahead of the lines handed out: lines are found in place, so reading a
    // record copies and allocates nothing.
    std::unique_ptr<char[]> m_text;
    std::size_t m_textStart = 0;
    std::size_t m_textEnd = 0;
    bool m_textEnded = false;
    bool m_readFailed = false;
    const char* m_line = nullptr;
    std::size_t m_lineLength = 0;
    // The last line was taken at the length its record gives, m_lineConsumed characters
    // with its line end; the next one is found by searching unless m_guessLines.
    bool m_lineGuessed = false;
    bool m_guessLines = true;
    std::size_t m_lineConsumed = 0;
};

// The 32-bit sum of all data bytes of the file; true when the file was read to its end,
// and only then is sum written.
bool computeHexFileChecksum(const std::string& path, int32_t& sum);
