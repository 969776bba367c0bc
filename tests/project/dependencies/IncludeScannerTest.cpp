/*
 * Tests the C and assembler include scanners. A scanner's scan call takes one directive at a time
 * from a block of bytes, moves a position forward, and reports the included name and its kind. An
 * open comment carries over from one block to the next through the same scanner object, but a
 * directive or comment marker cut by a block boundary is lost. A second part checks
 * resolveInclude, which searches the folders set for a kind in order. Relative folders are taken
 * against the base folder it is given, and on failure the name is left as it was.
 */
#include "project/dependencies/IncludeScanner.h"

#include "tests/project/model/ProjectTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Found = std::vector<std::pair<std::string, int>>;

// Every include the scanner reports over the blocks, each block scanned from 0 as the file
// list hands them over.
Found scanBlocks(IncludeScanner& scanner, const std::vector<std::string>& blocks) {
    // Every block starts again at position 0 but uses the same scanner, so only the state the
    // scanner keeps itself, such as an open comment, links the blocks.
    Found found;
    for (const std::string& text : blocks) {
        const std::vector<char> block(text.begin(), text.end());
        std::size_t position = 0;
        std::string name;
        int kind = 0;
        // scan returns false once no further directive remains in the block; each true result has
        // filled name and kind.
        while (scanner.scan(name, kind, block, position)) {
            found.emplace_back(name, kind);
        }
    }
    return found;
}

struct ScanCase {
    bool assembler;
    std::vector<std::string> blocks;
    Found expected;
};

std::unique_ptr<IncludeScanner> makeScanner(bool assembler) {
    if (assembler) {
        return std::make_unique<AsmIncludeScanner>();
    }
    return std::make_unique<CIncludeScanner>();
}

} // namespace

TEST(IncludeScanner, FindsTheDirectivesOfEachLanguage) {
    // Short names for the kinds keep the expected pairs in the table readable.
    const int A = IncludeKindAssembler;
    const int S = IncludeKindSystem;
    const int L = IncludeKindLocal;
    const ScanCase cases[] = {
        // Assembler: keyword in any case, with a dot, the copy directive, inside a word.
        {true, {"\tINCLUDE \"a.inc\"\n"}, {{"a.inc", A}}},
        {true, {".include \"b.inc\"\n.Copy\t\"c.inc\"\n"}, {{"b.inc", A}, {"c.inc", A}}},
        {true, {"myinclude \"d.inc\"\n"}, {{"d.inc", A}}},
        {true, {"include e.inc\n"}, {}},
        {true, {"include \"open.inc\n\"\n"}, {}},
        {true, {"db \"a;b\" include \"f.inc\"\ninclude \"g.inc\"\n"}, {{"g.inc", A}}},
        {true, {"comment % include \"h.inc\" % include \"i.inc\"\n"}, {{"i.inc", A}}},
        // C: system and local names; blanks after the '#'.
        {false, {"#include <stdio.h>\n#  include \"a.h\"\n"}, {{"stdio.h", S}, {"a.h", L}}},
        {false, {"#include\"a.h\"\n#INCLUDE <b.h>\n"}, {}},
        {false, {"/* #include <a.h> */#include <b.h>\n"}, {{"b.h", S}}},
        {false, {"// #include <a.h>\n#include \"c.h\"\n"}, {{"c.h", L}}},
        {false, {"/*/ #include <a.h>\n*/ #include <d.h>\n"}, {{"d.h", S}}},
        {false, {"#include <a.h\n>\n#define X 1\n#include \"e.h\"\n"}, {{"e.h", L}}},
        // Comments that a block leaves open go on in the next block.
        {true,
         {"comment % include \"a.inc\"", " include \"b.inc\" % include \"c.inc\"\n"},
         {{"c.inc", A}}},
        {true, {"; include \"a.inc\"", " more\ninclude \"b.inc\"\n"}, {{"b.inc", A}}},
        {false, {"/* #include <a.h>", " */ #include <b.h>\n"}, {{"b.h", S}}},
        {false, {"// #include <a.h>", " more\n#include <c.h>\n"}, {{"c.h", S}}},
        // What a block boundary cuts in two is not found.
        {false, {"#inc", "lude <a.h>\n"}, {}},
        {false, {"#include <a", ".h>\n"}, {}},
        {false, {"/* x *", "/ #include <a.h>\n"}, {}},
        {true, {"inclu", "de \"a.inc\"\n"}, {}},
    };
    for (const ScanCase& c : cases) {
        // A new scanner for each case keeps comment state left by one case from reaching the next.
        std::unique_ptr<IncludeScanner> scanner = makeScanner(c.assembler);
        EXPECT_EQ(scanBlocks(*scanner, c.blocks), c.expected) << c.blocks.front();
    }
}

TEST(IncludeScanner, EmptyBlockOrPositionAtTheEndFindsNothingAndLeavesTheOutputs) {
    CIncludeScanner scanner;
    // Sentinel values that would show any write made by a scan that finds nothing.
    std::string name = "kept";
    int kind = 7;
    const std::vector<char> empty;
    std::size_t position = 0;
    EXPECT_FALSE(scanner.scan(name, kind, empty, position));
    const std::string text = "#include <a.h>\n";
    const std::vector<char> block(text.begin(), text.end());
    // A position at the block's end leaves no bytes to read, even though the block holds a
    // directive.
    position = block.size();
    EXPECT_FALSE(scanner.scan(name, kind, block, position));
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(kind, 7);
}

TEST(IncludeScanner, ResolvesAlongTheFoldersOfTheKindInOrder) {
    projecttest::TempFolder project;
    projecttest::TempFolder other;
    projecttest::writeFile(project.file("inc/x.h"), "");
    projecttest::writeFile(other.file("x.h"), "");
    projecttest::writeFile(other.file("y.h"), "");

    CIncludeScanner scanner;
    // The text is split at ';' and trimmed: " inc ;" plus the other folder gives {"inc", other}.
    scanner.setIncludeFolders(IncludeKindSystem, " inc ;" + other.folder(), ';');
    EXPECT_EQ(scanner.includeFolders(IncludeKindSystem),
              (std::vector<std::string>{"inc", other.folder()}));

    const struct {
        const char* name;
        int kind;
        bool found;
        std::string path;
    } cases[] = {
        {"x.h", IncludeKindSystem, true, project.file("inc/x.h")}, // relative folder first
        {"y.h", IncludeKindSystem, true, other.file("y.h")},       // no doubled "/"
        {"z.h", IncludeKindSystem, false, "z.h"},
        {"x.h", IncludeKindLocal, false, "x.h"}, // a kind without folders
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        // On success name becomes the full path; on failure it keeps the name as given. "inc" is
        // joined to project.folder(), and no kind-less fallback applies to the local kind.
        EXPECT_EQ(scanner.resolveInclude(name, c.kind, project.folder()), c.found) << c.name;
        EXPECT_EQ(name, c.path);
    }

    // An empty folder string leaves the kind with no folders.
    scanner.setIncludeFolders(IncludeKindSystem, "", ';');
    EXPECT_TRUE(scanner.includeFolders(IncludeKindSystem).empty());
}
