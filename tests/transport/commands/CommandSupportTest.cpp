/*
 * Checks the template filler and the raw-data insertion of the command support code. The filled
 * helper runs fillText on a string preset to "kept" and turns a failure into "failed <code>
 * <text>". One comparison then shows both the code and that the output was left as it was. The
 * tests cover printf-like filling in argument order, and refusal of placeholders whose value is
 * missing, of the wrong kind or unsupported. They also check that only the first #B marker is
 * replaced.
 */
#include "tests/transport/support/TransportFixture.h"

#include "core/shared/NyException.h"
#include "transport/base/TransportErrors.h"
#include "transport/commands/CommandSupport.h"

namespace tapdrv::testing {
namespace {

class CommandSupportTest : public TransportTest {};

// The text a template gives, or the failure code in its place.
template <class... Args> std::string filled(const char* text, Args... args) {
    // Preset so that a refused template can be seen to leave the output untouched.
    std::string out = "kept";
    const uint32_t result = fillText(text, out, {TemplateArg(args)...});
    return result == kOk ? out : "failed " + std::to_string(result) + " " + out;
}

TEST_F(CommandSupportTest, TemplatesAreFilledLikePrintfWithTheirValuesInOrder) {
    const std::string unlock = "UL 1";
    // 512 is 0x200, so the third %X gives 200.
    EXPECT_EQ(filled("GP %X %X %X", 1, 0, 512), "GP 1 0 200");
    EXPECT_EQ(filled("%02X.%d 100%%", 10, -2), "0A.-2 100%");
    EXPECT_EQ(filled("PE[%s] %X %X", unlock, 5000, 0x23), "PE[UL 1] 1388 23");
    EXPECT_EQ(filled("NO PLACEHOLDER", 1, 2), "NO PLACEHOLDER");
}

TEST_F(CommandSupportTest, PlaceholdersWithoutAFittingValueAreRefusedNotRead) {
    const std::string text = "t";
    const std::string refused = "failed " + std::to_string(kErrAlgorithmEntry) + " kept";
    EXPECT_EQ(filled("%X %X %X", 1, 2), refused);
    EXPECT_EQ(filled("%s", 1), refused);
    EXPECT_EQ(filled("%X", text), refused);
    EXPECT_EQ(filled("%f", 1), refused);
    EXPECT_EQ(filled("%n", 1), refused);
    EXPECT_EQ(filled("%*X", 1, 2), refused);
    EXPECT_EQ(filled("%ls", text), refused);
    // A conversion the formatter does not know is its exception, as printf-style
    // formatting reports it.
    EXPECT_THROW(filled("%q", 1), NyException);
}

TEST_F(CommandSupportTest, RawDataReplacesTheFirstMarkerOnly) {
    std::string text = "SP 1 0 3 3:#B #B";
    const uint8_t bytes[] = {0x00, 0x23, 0x42};
    // The result, 11, is where the marker began: the length of "SP 1 0 3 3:".
    EXPECT_EQ(insertRawData(text, bytes, 3), 11u);
    // Built with an explicit length, because the leading 0x00 would end a C string.
    EXPECT_EQ(text, std::string("SP 1 0 3 3:") + std::string("\x00\x23\x42", 3) + " #B");
    std::string none = "NO MARKER";
    EXPECT_EQ(insertRawData(none, bytes, 3), std::string::npos);
    EXPECT_EQ(none, "NO MARKER");
}

} // namespace
} // namespace tapdrv::testing
