// Any file must read without a fault, and what the writer makes of it must read back as
// the same tree: writing it again gives the same bytes.
#include "core/XmlDocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Tags repeat below the second level, as in the default target configurations.
class FuzzDocument : public XmlDocument {
public:
    explicit FuzzDocument(const std::string& path) {
        load(path.c_str(), "R", "A", "B", "C", "B", "C");
    }
    ~FuzzDocument() override = default;
};

// A scratch file of the run, removed at the end.
struct TempFile {
    explicit TempFile(const char* tag)
        : path(std::string("/tmp/vexa-xml-fuzz-") + tag + "-XXXXXX") {
        const int fd = ::mkstemp(path.data());
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ~TempFile() { ::unlink(path.c_str()); }
    std::string path;
};

std::string readAll(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            text.append(buffer, n);
        }
        std::fclose(f);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const TempFile inputFile("in");
    static const TempFile firstFile("first");
    static const TempFile secondFile("second");
    const std::string& input = inputFile.path;
    const std::string& first = firstFile.path;
    const std::string& second = secondFile.path;
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    FuzzDocument doc(input);
    std::string names;
    for (const char* name = doc.firstChildName(); *name != '\0'; name = doc.nextChildName()) {
        names += name;
    }
    if (!doc.isValid()) {
        return 0;
    }
    if (!doc.save(first.c_str())) {
        std::abort();
    }
    FuzzDocument again(first);
    if (!again.isValid() || !again.save(second.c_str()) || readAll(first) != readAll(second)) {
        std::abort();
    }
    return 0;
}
