/*
 * Declares a tree of watch expressions. A WatchElementList owns its WatchElements through
 * unique_ptr in a std::list, and each WatchElement owns an optional child list the same way, so
 * destroying a list or an element frees its whole subtree. Links upward are raw, non-owning
 * pointers: m_pParentList names the list that holds an element, and m_pOwnerElement names the
 * element a child list belongs to. The two classes are friends, so each can reach the other's
 * private fields. Both derive from ProjectElement and override its write and read.
 */
#pragma once

#include "project/model/ProjectElement.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

class WatchElementList;

// One watch expression with, while a debugger works with it, its value text and a tree of
// child elements for the members of a structured value. Only the expression is saved.
class WatchElement : public ProjectElement {
public:
    WatchElement();
    WatchElement(const std::string& expression, const std::string& label);
    WatchElement(const std::string& expression, const std::string& prefix,
                 const std::string& label);
    // A copy belongs to no list until it is added to one.
    WatchElement(const WatchElement& other);
    // Keeps the list this element belongs to; safe when other is this element's own
    // descendant.
    WatchElement& operator=(const WatchElement& other);
    // Defined out of line because WatchElementList is only forward-declared at this point, and the
    // unique_ptr member can destroy it only where its type is complete.
    ~WatchElement() override;

    bool operator==(const WatchElement& other) const;
    bool operator!=(const WatchElement& other) const { return !(*this == other); }

    const std::string& getExpression() const { return m_expression; }
    void setExpression(const std::string& expression);
    const std::string& getPrefix() const { return m_prefix; }
    void setPrefix(const std::string& prefix);
    const std::string& getLabel() const { return m_label; }
    std::string getDisplayName() const { return m_label.empty() ? m_expression : m_label; }
    std::string getFullExpression(bool dereference) const;
    const std::string& getValue() const { return m_value; }
    void setValue(const std::string& value);
    void refresh(bool force);
    void parseValue(const std::string& text, bool clearFirst);
    static int findClosingBrace(const std::string& text, int position);

    bool hasChildren() const;
    WatchElementList* getChildren();
    void clearChildren();
    WatchElement* getParent() const;
    WatchElementList* getParentList() const { return m_pParentList; }
    void markChanged();
    bool needsRefresh() const;
    bool isChanged() const;
    void reset();
    bool isEmpty() const;

    bool isPointer() const { return m_pointer; }
    void setPointer(bool pointer) { m_pointer = pointer; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded) { m_expanded = expanded; }
    int32_t getIndex() const { return m_index; }
    int32_t getDepth() const { return m_depth; }
    bool isLast() const { return m_isLast; }
    bool isValueChanged() const { return m_valueChanged; }
    bool isUnevaluated() const { return m_unevaluated; }

    bool write(std::string& out) const override;
    bool read(const std::string& elementText, const std::string& context) override;

private:
    // Mutual friendship gives each class access to the other's private fields.
    friend class WatchElementList;

    std::string m_expression;
    std::string m_prefix;
    std::string m_value;
    // A new element starts out needing a refresh, marked changed and unevaluated, with an empty
    // value and no child list.
    bool m_needsRefresh = true;
    bool m_pointer = false;
    // Null by default; owning, so an element's children are destroyed with it.
    std::unique_ptr<WatchElementList> m_pChildren;
    std::string m_label;
    int32_t m_index = 0;
    bool m_expanded = false;
    int32_t m_depth = 0;
    bool m_isLast = false;
    bool m_changed = true;
    bool m_valueChanged = false;
    bool m_unevaluated = true;
    // Non-owning back pointer to the list that holds this element; null while it sits in no list,
    // as a fresh copy does.
    WatchElementList* m_pParentList = nullptr;
};

// The watch elements of a project (or the children of one element), in insertion order.
class WatchElementList : public ProjectElement {
public:
    WatchElementList() = default;
    // owner is kept as a non-owning pointer to the element whose children this list holds; a
    // default-built list has none.
    explicit WatchElementList(WatchElement* owner) : m_pOwnerElement(owner) {}
    // Not copyable: each element is owned by exactly one list through its unique_ptr.
    WatchElementList(const WatchElementList&) = delete;
    WatchElementList& operator=(const WatchElementList&) = delete;
    ~WatchElementList() override;

    void add(const WatchElement& element);
    void assign(const WatchElementList& other);
    void clear();
    bool remove(const WatchElement& element);
    bool removeByExpression(const std::string& expression);
    bool removeByIndex(int32_t index);
    bool contains(const WatchElement& element) const;
    bool containsExpression(const std::string& expression) const;
    WatchElement* findByExpression(const std::string& expression) const;
    WatchElement* findByIndex(int32_t index) const;
    bool findByIndex(int32_t index, WatchElement& out) const;
    bool needsRefresh() const;
    bool isChanged() const;
    void refreshValues(bool force);
    int32_t refreshAll(bool force);
    int32_t renumber(int32_t firstRow, int32_t depth, bool force);
    int32_t count();
    // Counts direct elements only; children live in each element's own list.
    std::size_t size() const { return m_elements.size(); }
    WatchElement* getOwnerElement() const { return m_pOwnerElement; }

    bool operator==(const WatchElementList& other) const;
    bool operator!=(const WatchElementList& other) const { return !(*this == other); }

    bool write(std::string& out) const override;
    bool read(const std::string& elementText, const std::string& context) override;

    using Elements = std::list<std::unique_ptr<WatchElement>>;
    const Elements& elements() const { return m_elements; }

private:
    friend class WatchElement;

    Elements m_elements;
    // A new list starts out needing a refresh and marked changed.
    bool m_needsRefresh = true;
    bool m_changed = true;
    WatchElement* m_pOwnerElement = nullptr;
};
