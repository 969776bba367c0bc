// The command rows of upload and disassembly: each is
// served, and takes exactly the arguments the program packs for it.
#include "driver/loaders/Disassembly.h"
#include "driver/loaders/ProgramLoaders.h"
#include "tests/driver/DriverTestFixture.h"

namespace {

class ProgramCommandRowsTest : public DriverCoreTest {
protected:
    ProgramCommandRowsTest() {
        install_program_load_commands();
        install_disassembly_commands();
        for (uint32_t code : {10u, 17u}) {
            m_installed.emplace_back(code, nullptr);
        }
    }
    ~ProgramCommandRowsTest() override {
        for (WorkerJobKind job : {JOB_LOAD_IEEE695, JOB_LOAD_SRECORD, JOB_LOAD_INTEL_HEX}) {
            set_worker_job(job, nullptr);
        }
    }
};

TEST_F(ProgramCommandRowsTest, EachRowIsServedAndReadsExactlyItsArguments) {
    char text[64];
    const struct {
        uint32_t code;
        const char* arguments;
        const char* answer; // null: the buffer is left alone
    } rows[] = {
        {10, "ddw", nullptr},
        {17, "ddwdd", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        std::size_t size = kCommandHeaderSize;
        for (const char* a = row.arguments; *a != '\0'; ++a) {
            size += *a == 'w' ? kWordArgSize : kDwordArgSize;
        }
        Record m = record(row.code, static_cast<uint32_t>(size));
        std::strcpy(text, "untouched");
        for (const char* a = row.arguments; *a != '\0'; ++a) {
            if (*a == 'w') {
                putWordArg(m.get(), 1);
            } else {
                putPointerArg(m.get(), text);
            }
        }
        upward_log::clear();
        do_command(m.get());
        // No session is open: the handlers take their arguments and do nothing else.
        EXPECT_TRUE(upward_log::errors().empty()) << upward_log::errors().front();
        EXPECT_EQ(m->error, 0u) << "read beyond its arguments";
        EXPECT_EQ(m->cursor, commandEnd(m.get())) << "left arguments unread";
        EXPECT_STREQ(text, row.answer != nullptr ? row.answer : "untouched");
    }
}

} // namespace
