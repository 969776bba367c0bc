// Reading a full 16 MiB image (the whole 24-bit address space) as the flash engine does.
#include "core/HexFileReader.h"
#include "core/shared/Strings.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// 16 << 20 = 16,777,216 bytes, written as 1,048,576 data records of 16 bytes each.
constexpr uint32_t kImageSize = 16u << 20;

std::string record(uint8_t type, uint16_t address, const uint8_t* data, uint8_t count) {
    // This is the Intel HEX checksum: the byte sum of count, both address bytes, type and data,
    // negated modulo 256. For the end record (count 0, address 0, type 1) the sum is 1, so the
    // checksum is 0xFF, as in the line written last.
    uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + address + type);
    std::string line = format(":%02X%04X%02X", count, address, type);
    for (uint8_t i = 0; i < count; ++i) {
        sum = static_cast<uint8_t>(sum + data[i]);
        line += format("%02X", data[i]);
    }
    return line + format("%02X\r\n", static_cast<uint8_t>(-sum));
}

// The image file, written once: 16-byte records, an extended linear address record every
// 64 KiB, CRLF line ends, as a typical linker writes them.
class ImageFile {
public:
    ImageFile() {
        char name[] = "/tmp/hex_read_bench-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) {
            std::abort();
        }
        // mkstemp only reserves a unique name; the file is then reopened through stdio to write
        // it.
        close(fd);
        m_path = name;
        std::FILE* out = std::fopen(name, "wb");
        if (!out) {
            std::abort();
        }
        uint8_t data[16];
        uint32_t seed = 1;
        for (uint32_t address = 0; address < kImageSize; address += 16) {
            // At each 64 KiB boundary, a type 4 record carries bits 31 to 16 of the address, since
            // data records hold only the low 16. At 0x00010000 it carries 0x00, 0x01, and 256 such
            // records appear in all.
            if ((address & 0xFFFF) == 0) {
                const uint8_t upper[2] = {static_cast<uint8_t>(address >> 24),
                                          static_cast<uint8_t>(address >> 16)};
                std::fputs(record(4, 0, upper, 2).c_str(), out);
            }
            for (uint8_t& b : data) {
                // A fixed linear congruential sequence from seed 1, so every run writes the same
                // bytes; each byte is bits 23 to 16 of the state.
                seed = seed * 1103515245u + 12345u;
                b = static_cast<uint8_t>(seed >> 16);
            }
            std::fputs(record(0, static_cast<uint16_t>(address), data, 16).c_str(), out);
        }
        std::fputs(":00000001FF\r\n", out);
        std::fclose(out);
    }
    ~ImageFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

const ImageFile& image() {
    // Built on the first call, and deleted together with its file when the program exits.
    static const ImageFile file;
    return file;
}

void BM_ReadBlocks(benchmark::State& state) {
    const int32_t maxSize = static_cast<int32_t>(state.range(0));
    // Static, so the largest block buffer is not on the stack. maxSize comes from the registered
    // arguments, none of which exceeds its size.
    static uint8_t buffer[HexFileReader::kMaxBlockSize];
    for (auto _ : state) {
        HexFileReader reader(image().path().c_str());
        uint64_t total = 0;
        uint32_t address = 0;
        int32_t length = 0;
        while (reader.readBlock(address, buffer, length, maxSize, 0, 0) == 1) {
            total += static_cast<uint64_t>(length);
        }
        // A short total means the reader stopped before the end, so the run is marked failed with
        // the reader's message instead of being reported.
        if (total != kImageSize) {
            state.SkipWithError(reader.getMessage().c_str());
            break;
        }
        benchmark::DoNotOptimize(total);
    }
    // Each iteration counts as the whole image, so the report shows file throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageSize);
}
BENCHMARK(BM_ReadBlocks)
    ->Arg(256)
    ->Arg(4096)
    ->Arg(HexFileReader::kMaxBlockSize)
    ->Unit(benchmark::kMillisecond);

void BM_CheckFile(benchmark::State& state) {
    for (auto _ : state) {
        HexFileReader reader(image().path().c_str());
        if (!reader.checkFile(HexFileReader::kMaxBlockSize, 0x8000, 0x10000)) {
            state.SkipWithError(reader.getMessage().c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageSize);
}
BENCHMARK(BM_CheckFile)->Unit(benchmark::kMillisecond);

void BM_Checksum(benchmark::State& state) {
    for (auto _ : state) {
        int32_t sum = 0;
        if (!computeHexFileChecksum(image().path(), sum)) {
            state.SkipWithError("checksum failed");
            break;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageSize);
}
BENCHMARK(BM_Checksum)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Written before any timing starts.
    image();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
