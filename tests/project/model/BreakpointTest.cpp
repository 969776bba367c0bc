/*
 * Tests reading and writing single Breakpoint elements and the shared, reference-counted
 * BreakpointList. Breakpoints are grouped by an owner pointer per project and can be looked up by
 * position or text. Each test that uses the shared list holds one reference through SharedList, so
 * the list outlives the test body and is released when the test ends.
 */
#include "project/model/BreakpointList.h"
#include "tests/project/model/ProjectTestSupport.h"

#include <gtest/gtest.h>

namespace {

// This is the exact text a default breakpoint writes, including the space before ">" and the field
// order.
const char kDefaultElement[] = "<breakpoint temporary=\"false\" enabled=\"true\" >\n"
                               "<line-number>0</line-number>\n"
                               "<pathname></pathname>\n"
                               "<address>0</address>\n"
                               "<command></command>\n"
                               "<preserve-type>0</preserve-type>\n"
                               "</breakpoint>\n";

std::string section(const std::string& body) {
    return "<breakpoints>\n" + body + "</breakpoints>\n";
}

// Holds one reference on the shared list for a test.
class SharedList {
public:
    // instance() takes a reference on the shared list and the destructor's release() drops it, so
    // each SharedList pairs exactly one of each.
    SharedList() : m_list(BreakpointList::instance()) {}
    ~SharedList() { BreakpointList::release(); }
    BreakpointList* operator->() const { return m_list; }
    BreakpointList& operator*() const { return *m_list; }

private:
    BreakpointList* m_list;
};

} // namespace

TEST(Breakpoint, DefaultWritesTheLayoutAndReadsBackEqual) {
    Breakpoint breakpoint;
    std::string out;
    ASSERT_TRUE(breakpoint.write(out));
    EXPECT_EQ(out, kDefaultElement);
    Breakpoint back;
    // The line is set to 7 before reading, so the comparison shows that read overwrites it with
    // the written 0.
    back.setLine(7);
    ASSERT_TRUE(back.read(out, ""));
    EXPECT_TRUE(back == breakpoint);
}

TEST(Breakpoint, AwkwardValuesRoundTrip) {
    for (const char* awkward : projecttest::kAwkwardValues) {
        Breakpoint breakpoint;
        breakpoint.setPathname(std::string(awkward) + "/pathname/x.c");
        breakpoint.setCommand(awkward);
        // 0x80001234 does not fit a positive int32_t, so the address is negative, and so is the
        // line; both must survive the text form.
        breakpoint.setAddress(static_cast<int32_t>(0x80001234u));
        breakpoint.setLine(-3);
        breakpoint.setTemporary(true);
        std::string first;
        breakpoint.write(first);
        Breakpoint back;
        ASSERT_TRUE(back.read(first, "")) << first;
        EXPECT_TRUE(back == breakpoint) << first;
        EXPECT_TRUE(back.isTemporary());
        std::string second;
        back.write(second);
        // Writing what was read must give the same text, so the format is stable after one round.
        EXPECT_EQ(second, first);
    }
}

TEST(Breakpoint, ReadsNumbersAndChildrenAsTheFormatSays) {
    Breakpoint breakpoint;
    // Attribute values are read ignoring case ("TRUE", "no"), and so are child element names. A
    // leading space before a number is accepted.
    ASSERT_TRUE(breakpoint.read("<breakpoint temporary=\"TRUE\" enabled=\"no\">\n"
                                "<Line-Number> 42</Line-Number>\n"
                                "<address>0x1F0</address>\n"
                                "<preserve-type>99999999999</preserve-type>\n"
                                "</breakpoint>",
                                ""));
    EXPECT_EQ(breakpoint.getLine(), 42);
    // "0x1F0" is not read as hex and yields 0, while the overlong preserve-type clamps to the
    // int32 maximum.
    EXPECT_EQ(breakpoint.getAddress(), 0);
    EXPECT_EQ(breakpoint.getPreserveType(), 2147483647);
    EXPECT_TRUE(breakpoint.isTemporary());
    EXPECT_FALSE(breakpoint.isEnabled());

    // A missing enabled attribute fails, and so does "Breakpoint": the element name itself must
    // match in case.
    EXPECT_FALSE(Breakpoint().read("<breakpoint temporary=\"false\"></breakpoint>", ""));
    EXPECT_FALSE(
        Breakpoint().read("<Breakpoint temporary=\"false\" enabled=\"true\"></Breakpoint>", ""));
}

TEST(BreakpointList, ReadStopsAtABrokenEntryAndKeepsWhatCameBefore) {
    SharedList list;
    const std::string broken = std::string(kDefaultElement) + kDefaultElement +
                               "<breakpoint temporary=\"false\"></breakpoint>\n";
    // The third entry lacks enabled, so read fails but keeps the two entries parsed before it.
    EXPECT_FALSE(list->read(section(broken), ""));
    EXPECT_EQ(list->getAll(nullptr).size(), 2u);
    // Any read starts from an empty list, so a document without a breakpoints section leaves
    // nothing behind.
    EXPECT_FALSE(list->read("<other></other>", ""));
    EXPECT_TRUE(list->getAll(nullptr).empty());
}

// Two projects share the list, but each reads and writes only its own breakpoints.
TEST(BreakpointList, ProjectsKeepTheirOwnBreakpoints) {
    SharedList list;
    // The addresses of these two ints serve as the owner keys of two projects.
    const int first = 1;
    const int second = 2;
    Breakpoint a;
    a.setPathname("/src/a.c");
    a.setLine(3);
    std::string firstSection = "<breakpoints>\n";
    a.write(firstSection);
    firstSection += "</breakpoints>\n";
    ASSERT_TRUE(list->read(firstSection, "", &first));
    ASSERT_TRUE(list->read(section(""), "", &second));

    std::string written;
    ASSERT_TRUE(list->write(written, &first));
    EXPECT_EQ(written, firstSection);
    written.clear();
    list->write(written, &second);
    EXPECT_EQ(written, section(""));

    // Equal breakpoints are stored twice under different ids.
    const int32_t id1 = list->add(a, &second);
    const int32_t id2 = list->add(a, &second);
    EXPECT_NE(id1, id2);
    EXPECT_NE(list->findAt("/src/a.c", 3), nullptr);
    list->saveLines("/src/a.c");
    list->get(id1)->setLine(9);
    EXPECT_EQ(list->findAt("/src/a.c", 9), list->get(id1));
    list->restoreLines("/src/a.c");
    EXPECT_EQ(list->get(id1)->getLine(), 3);
    // Clearing one owner leaves the other's breakpoint in place.
    list->clear(&second);
    EXPECT_EQ(list->getAll(&first).size(), 1u);
    list->clear(&first);
}

TEST(BreakpointList, TheSharedListLivesWhileReferencesRemain) {
    BreakpointList* first = BreakpointList::instance();
    first->add(Breakpoint());
    BreakpointList* second = BreakpointList::instance();
    EXPECT_EQ(first, second);
    // One reference remains, so the list and its entry are still there.
    BreakpointList::release();
    EXPECT_EQ(second->size(), 1u);
    BreakpointList::release();
    // After the last release, the next instance() starts with an empty list.
    BreakpointList* fresh = BreakpointList::instance();
    EXPECT_EQ(fresh->size(), 0u);
    BreakpointList::release();
}

TEST(BreakpointList, FindByTextMatchesTheTextAndThePathWhenOneIsGiven) {
    SharedList list;
    Breakpoint inA;
    inA.setPathname("/src/a.c");
    inA.setLookupText("main");
    Breakpoint inB = inA;
    inB.setPathname("/src/b.c");
    const int32_t idA = list->add(inA);
    const int32_t idB = list->add(inB);

    struct Row {
        const char* text;
        const char* path;
        int32_t expected; // -1: none
    };
    // The text must match exactly in case. An empty path matches any file and finds the first one
    // added; a given path must match exactly, case included. An empty text finds nothing.
    const Row rows[] = {
        {"main", "", idA}, {"main", "/src/b.c", idB}, {"main", "/src/c.c", -1}, {"Main", "", -1},
        {"", "", -1},      {"main", "/src/B.c", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " in " + row.path);
        Breakpoint* found = list->findByText(row.text, row.path);
        EXPECT_EQ(found, row.expected < 0 ? nullptr : list->get(row.expected));
    }

    // The lookup text is not part of the document.
    std::string written;
    ASSERT_TRUE(inA.write(written));
    EXPECT_EQ(written.find("main"), std::string::npos);
    list->clear();
}
