// Any project document must load or be refused without a fault, and the document the
// writer makes of a loaded project must load again and be written back byte for byte.
#include "core/InstallDir.h"
#include "platform/ModulePath.h"
#include "project/Project.h"
#include "project/XmlProjectPersister.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const char* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
}

// A small installation of one family with one CPU, so that the cpu a document names is
// looked up as in the program, and a folder for the documents. Made once per run and
// removed at its end.
class Installation {
public:
    Installation() {
        char pattern[] = "/tmp/vexa-project-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        m_root = pattern;
        for (const char* folder : {"bin", "config", "targets", "projects"}) {
            fs::create_directories(m_root / folder);
        }
        const std::string targetIni = "[Memory]\nSpaceNames=ROM, RAM\n"
                                      "[Memory_ROM]\nPrefix=C\n[Memory_RAM]\nPrefix=R\n"
                                      "[CPUS]\nfamilies=FAM\n[CPUS_FAM]\ncpu1=CPU1\n"
                                      "[Defaults]\ncpu=CPU1\ntarget=Bench\n";
        const std::string cpuIni = "[Memory Defaults]\nROM=0000-3FFF\nRAM=20-FF\n";
        writeFile(m_root / "config" / "target.ini", targetIni.data(), targetIni.size());
        writeFile(m_root / "config" / "CPU1.ini", cpuIni.data(), cpuIni.size());
        vexa::platform::setProgramPathForTesting((m_root / "bin" / "VexaFlash").string());
        resetInstallDirForTesting();
        input = (m_root / "projects" / "input.kvrproj").string();
        written = (m_root / "projects" / "written.kvrproj").string();
    }
    ~Installation() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    std::string input;
    std::string written;

private:
    fs::path m_root;
};

// Loads the document at path and writes the project's document into out; false when either
// refuses.
bool loadAndWrite(const std::string& path, std::string& out) {
    Project project;
    return XmlProjectPersister().load(project, path) &&
           XmlProjectPersister::buildDocument(project, out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const Installation installation;
    writeFile(installation.input, reinterpret_cast<const char*>(data), size);
    std::string first;
    if (!loadAndWrite(installation.input, first)) {
        return 0;
    }
    // From the writer's own document on, reading and writing changes nothing.
    std::string second;
    writeFile(installation.written, first.data(), first.size());
    if (!loadAndWrite(installation.written, second) || second != first) {
        std::abort();
    }
    return 0;
}
