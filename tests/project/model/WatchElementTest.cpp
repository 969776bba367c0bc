/*
 * Tests WatchElement and WatchElementList: writing and reading a list, the parent links of copies
 * and children, assignment from itself or a descendant, and how full expressions are built. It
 * also checks how renumber assigns row indexes to expanded children.
 */
#include "project/model/WatchElement.h"
#include "tests/project/model/ProjectTestSupport.h"

#include <gtest/gtest.h>

TEST(WatchElement, ListRoundTripsAwkwardExpressions) {
    WatchElementList list;
    for (const char* awkward : projecttest::kAwkwardValues) {
        list.add(WatchElement(awkward, ""));
    }
    std::string first;
    ASSERT_TRUE(list.write(first));
    WatchElementList back;
    // Every awkward expression must come back in order and write out byte for byte the same.
    ASSERT_TRUE(back.read(first, "")) << first;
    ASSERT_EQ(back.size(), list.size());
    auto it = back.elements().begin();
    for (const char* awkward : projecttest::kAwkwardValues) {
        EXPECT_EQ((*it++)->getExpression(), awkward);
    }
    std::string second;
    back.write(second);
    EXPECT_EQ(second, first);

    WatchElementList plain;
    plain.add(WatchElement("count", ""));
    std::string out;
    plain.write(out);
    EXPECT_EQ(out, "<watch-elements>\n<watch-element expression=\"count\" />\n</watch-elements>\n");
}

TEST(WatchElement, ReadFailsAtAnElementWithoutExpression) {
    WatchElementList list;
    EXPECT_FALSE(list.read("<watch-elements>\n<watch-element expression=\"a\" />\n"
                           "<watch-element name=\"b\" />\n</watch-elements>\n",
                           ""));
    // Elements read before the failing one stay in the list.
    EXPECT_EQ(list.size(), 1u);
}

TEST(WatchElement, ACopyBelongsToNoListUntilAdded) {
    WatchElementList list;
    list.add(WatchElement("x", ""));
    WatchElement& held = *list.elements().front();
    EXPECT_EQ(held.getParentList(), &list);
    WatchElement copy(held);
    // A copy has no parent list, but equality compares content, so contains and remove find the
    // held element through the copy.
    EXPECT_EQ(copy.getParentList(), nullptr);
    EXPECT_TRUE(copy == held);
    EXPECT_TRUE(list.contains(copy));
    EXPECT_TRUE(list.remove(copy));
    EXPECT_EQ(list.size(), 0u);
}

// Assigning from a descendant or from itself must not read freed children.
TEST(WatchElement, AssignmentFromItselfOrADescendantIsSafe) {
    WatchElement root("s", "");
    // The brace text creates children "a" and "b", and "b" gets its own child "c".
    root.parseValue("{.a=1 .b={.c=2 } }", true);
    ASSERT_TRUE(root.hasChildren());
    WatchElement& same = root;
    root = same;
    EXPECT_TRUE(root.hasChildren());

    WatchElement* b = root.getChildren()->findByExpression("b");
    ASSERT_NE(b, nullptr);
    // Assigning from a child takes its expression and children. The moved children then point to
    // root as their parent.
    root = *b;
    EXPECT_EQ(root.getExpression(), "b");
    ASSERT_TRUE(root.hasChildren());
    WatchElement* c = root.getChildren()->findByExpression("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getValue(), "2");
    EXPECT_EQ(c->getParent(), &root);

    WatchElementList& children = *root.getChildren();
    // Assigning a list from itself keeps its single child.
    root.getChildren()->assign(children);
    EXPECT_EQ(root.getChildren()->size(), 1u);
}

TEST(WatchElement, FullExpressionJoinsMembersAndPointers) {
    WatchElement s("s", "");
    // The middle argument is the joiner written before the name. A pointer parent makes its child
    // join with "->". Passing true wraps the whole expression in "*(...)".
    WatchElement a("a", ".", "");
    a.setPointer(true);
    s.getChildren()->add(a);
    WatchElement* held = s.getChildren()->findByExpression("a");
    held->getChildren()->add(WatchElement("b", ".", ""));
    const WatchElement* b = held->getChildren()->findByExpression("b");
    EXPECT_EQ(b->getFullExpression(false), "s.a->b");
    EXPECT_EQ(b->getFullExpression(true), "*(s.a->b)");
    EXPECT_EQ(WatchElement("x", "&", "").getFullExpression(false), "&x");
}

TEST(WatchElement, RenumberCountsExpandedChildrenOnly) {
    WatchElementList list;
    WatchElement parent("p", "");
    parent.getChildren()->add(WatchElement("c1", ".", ""));
    parent.getChildren()->add(WatchElement("c2", ".", ""));
    parent.setExpanded(true);
    list.add(parent);
    list.add(WatchElement("q", ""));
    // Expanded, the rows are p, c1, c2 and q, numbered 0 to 3, so renumber returns 4. c2 sits at
    // depth 1 and is the last of its siblings.
    EXPECT_EQ(list.renumber(0, 0, true), 4);
    WatchElement* c2 = list.findByIndex(2);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c2->getExpression(), "c2");
    EXPECT_EQ(c2->getDepth(), 1);
    EXPECT_TRUE(c2->isLast());
    EXPECT_EQ(list.findByIndex(3)->getExpression(), "q");

    list.elements().front()->setExpanded(false);
    list.renumber(0, 0, true);
    // Once p is collapsed, its children get no rows, and q moves to index 1.
    EXPECT_EQ(list.findByIndex(1)->getExpression(), "q");
    EXPECT_EQ(list.count(), 2);

    WatchElement scalar("n", "");
    // A value without braces is stored as plain text and creates no children.
    scalar.parseValue("12", true);
    EXPECT_EQ(scalar.getValue(), "12");
    EXPECT_FALSE(scalar.hasChildren());
}
