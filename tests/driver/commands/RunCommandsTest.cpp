/*
 * Checks that every run command handler reads exactly the arguments its table row gives it, by
 * running each code on a record sized to hold just those arguments.
 */
#include "tests/driver/TargetCommandTest.h"

#include "driver/commands/RunCommands.h"

class RunCommandsTest : public TargetCommandTest {
protected:
    RunCommandsTest() {
        // Installs each run command handler under its code so do_command can dispatch the records
        // below.
        for (const DriverCommandHandler& entry : run_command_handlers()) {
            install(entry.code, entry.handler);
        }
    }
};

// Each row takes exactly the arguments of the command table: a record that holds just those
// is read to its end without an overflow, and nothing answers "Unsupported".
TEST_F(RunCommandsTest, EveryRowConsumesItsArgumentsAndIsSupported) {
    // Each letter is one argument: 'w' a word of kWordArgSize and 'd' a dword of kDwordArgSize,
    // all written as zero.
    const std::pair<uint32_t, const char*> rows[] = {
        {1, ""},         {12, "dd"},   {13, "dd"},  {14, ""},  {15, "d"},
        {64, "d"},       {65, "wd"},   {66, "wd"},  {98, "d"}, {148, "w"},
        {200, "wwddwd"}, {201, "ddd"}, {202, "ww"}, {203, ""}, {204, "d"},
        {205, "ddwwwd"}, {206, ""},    {207, ""},   {208, ""},
    };
    // The row count must match the handler table, so a handler added without a row fails here.
    ASSERT_EQ(run_command_handlers().size(), std::size(rows));
    for (const auto& [code, arguments] : rows) {
        upward_log::clear();
        std::size_t size = kCommandHeaderSize;
        for (const char* a = arguments; *a != '\0'; ++a) {
            size += *a == 'w' ? kWordArgSize : kDwordArgSize;
        }
        auto m = record(code, static_cast<uint32_t>(size));
        for (const char* a = arguments; *a != '\0'; ++a) {
            if (*a == 'w') {
                putWordArg(m.get(), 0);
            } else {
                putDwordArg(m.get(), 0);
            }
        }
        // Overflow reports go to stdout; capturing them puts them into the failure message.
        testing::internal::CaptureStdout();
        do_command(m.get());
        const std::string overflow = testing::internal::GetCapturedStdout();
        EXPECT_EQ(m->error, 0u) << code << overflow;
        // The cursor must stop exactly at the record's size; a shorter distance means an argument
        // was left unread.
        EXPECT_EQ(static_cast<std::size_t>(m->cursor - reinterpret_cast<uint8_t*>(m.get())), size)
            << code;
        for (const std::string& e : upward_log::errors()) {
            EXPECT_EQ(e.find("Unsupported VUR command"), std::string::npos) << code;
        }
    }
}
