/*
 * Models a tree of watch expressions shown as rows. Each WatchElement holds an expression, its
 * value text and display flags, and owns a lazily made WatchElementList of children that points
 * back at it; each element also points at the list holding it, so getParent and getFullExpression
 * climb the tree. Lists own their elements, and add or assign store copies. Setters raise change
 * and refresh flags that needsRefresh and isChanged gather up the tree, and renumber gives each
 * visible row an index, depth and last-row flag. Only expressions go to and from the project
 * document.
 */
#include "project/model/WatchElement.h"

#include "core/shared/Strings.h"
#include "project/model/XmlElementText.h"

namespace {

const char* const kWatchElementTag = "watch-element";
const char* const kWatchElementsTag = "watch-elements";

} // namespace

// WatchElement

WatchElement::WatchElement() = default;

WatchElement::WatchElement(const std::string& expression, const std::string& label)
    : m_expression(expression), m_label(label) {}

WatchElement::WatchElement(const std::string& expression, const std::string& prefix,
                           const std::string& label)
    : m_expression(expression), m_prefix(prefix), m_label(label) {}

// The copy belongs to no list: the list pointer and the refresh flag are not copied. add or assign
// sets the list pointer when the copy is stored.
WatchElement::WatchElement(const WatchElement& other)
    : ProjectElement(other), m_expression(other.m_expression), m_prefix(other.m_prefix),
      m_value(other.m_value), m_pointer(other.m_pointer), m_label(other.m_label),
      m_index(other.m_index), m_expanded(other.m_expanded), m_depth(other.m_depth),
      m_isLast(other.m_isLast), m_changed(other.m_changed), m_valueChanged(other.m_valueChanged),
      m_unevaluated(other.m_unevaluated) {
    // Children are copied into a new list owned by this copy, so their getParent returns the copy,
    // not the source.
    if (other.m_pChildren) {
        m_pChildren = std::make_unique<WatchElementList>(this);
        for (const auto& child : other.m_pChildren->elements()) {
            m_pChildren->add(*child);
        }
    }
}

WatchElement& WatchElement::operator=(const WatchElement& other) {
    // Equal elements skip the copy, which also covers assignment to itself.
    if (*this == other) {
        return *this;
    }
    // The whole copy is made first: other may live inside this element's children.
    WatchElement copy(other);
    m_expression = std::move(copy.m_expression);
    m_prefix = std::move(copy.m_prefix);
    m_value = std::move(copy.m_value);
    m_pointer = copy.m_pointer;
    m_label = std::move(copy.m_label);
    m_index = copy.m_index;
    m_expanded = copy.m_expanded;
    m_depth = copy.m_depth;
    m_isLast = copy.m_isLast;
    m_changed = copy.m_changed;
    m_valueChanged = copy.m_valueChanged;
    m_unevaluated = copy.m_unevaluated;
    clearChildren();
    m_pChildren = std::move(copy.m_pChildren);
    // The moved list still names the temporary copy as its owner; without this, the children's
    // getParent would reach a destroyed object.
    if (m_pChildren) {
        m_pChildren->m_pOwnerElement = this;
    }
    return *this;
}

WatchElement::~WatchElement() = default;

// The list an element belongs to does not count, so a copy compares equal to its source.
bool WatchElement::operator==(const WatchElement& other) const {
    if (m_expression != other.m_expression || m_prefix != other.m_prefix ||
        m_value != other.m_value || m_pointer != other.m_pointer || m_label != other.m_label ||
        m_index != other.m_index || m_expanded != other.m_expanded || m_depth != other.m_depth ||
        m_isLast != other.m_isLast || m_changed != other.m_changed ||
        m_valueChanged != other.m_valueChanged || m_unevaluated != other.m_unevaluated) {
        return false;
    }
    // A children list that exists but is empty counts the same as none.
    if (!hasChildren() || !other.hasChildren()) {
        return !hasChildren() && !other.hasChildren();
    }
    return *m_pChildren == *other.m_pChildren;
}

void WatchElement::setExpression(const std::string& expression) {
    m_expression = expression;
    markChanged();
}

void WatchElement::setPrefix(const std::string& prefix) {
    m_prefix = prefix;
    markChanged();
}

// Built from the element outward: its own expression, then its own prefix, or "->" when the parent
// is a pointer. Then come each ancestor's expression and, when the ancestor's prefix is not empty,
// that prefix, or "->" under a pointer parent. Example: s (pointer, no prefix) with child a and
// grandchild b, both prefixed ".", gives "s->a.b" for b, and "*(s->a.b)" with dereference.
std::string WatchElement::getFullExpression(bool dereference) const {
    std::string result = dereference ? ")" : "";
    result = m_expression + result;
    const WatchElement* parent = getParent();
    result = ((parent != nullptr && parent->m_pointer) ? "->" : m_prefix) + result;
    for (const WatchElement* ancestor = parent; ancestor != nullptr;
         ancestor = ancestor->getParent()) {
        result = ancestor->m_expression + result;
        if (!ancestor->m_prefix.empty()) {
            const WatchElement* above = ancestor->getParent();
            result = ((above != nullptr && above->m_pointer) ? "->" : ancestor->m_prefix) + result;
        }
    }
    return dereference ? "*(" + result : result;
}

void WatchElement::setValue(const std::string& value) {
    // The old value is compared before it is overwritten, so setting the same text again clears
    // m_valueChanged.
    m_valueChanged = value != m_value;
    m_value = value;
    m_needsRefresh = false;
    m_changed = true;
}

void WatchElement::refresh(bool force) {
    if (force) {
        m_valueChanged = false;
    }
    // Refreshing empties the value, so a non-empty old value counts as changed, and clears the
    // unevaluated flag. Without force it acts only when the refresh flag is set.
    if (m_needsRefresh || force) {
        setValue(std::string());
        m_unevaluated = false;
        m_needsRefresh = false;
        m_changed = true;
    }
}

// '.' or '[' starts a member name. A blank or '=' ends the name and selects the child of that
// expression under memberParent, making it when missing. Other text is the selected element's
// value, ended by a blank. '{' makes the selected element the parent of the names that follow.
// Example: ".a = 1 .b = 2" gives children a = 1 and b = 2; "[0] = 5" gives a child named "[0]".
void WatchElement::parseValue(const std::string& text, bool clearFirst) {
    if (clearFirst) {
        clearChildren();
    }
    std::string name;
    std::string value;
    bool inName = false;
    bool inValue = false;
    bool quoted = false;
    bool pending = false;
    WatchElement* current = this;
    WatchElement* memberParent = this;
    int depth = 0;

    auto finishValue = [&]() {
        current->setValue(value);
        inValue = false;
        value.clear();
        pending = false;
    };
    auto finishName = [&]() {
        WatchElementList* children = memberParent->getChildren();
        // Looking the name up first lets a parse without clearFirst update existing children
        // instead of adding duplicates. The new child is taken from the list's back because add
        // stores a copy.
        WatchElement* found = children->findByExpression(name);
        if (found == nullptr) {
            children->add(WatchElement(name, std::string()));
            found = children->m_elements.back().get();
        }
        current = found;
        inName = false;
        name.clear();
        // A value cut short by '[' goes to the element that the bracketed name selects.
        if (pending) {
            finishValue();
        }
    };

    for (const char c : text) {
        switch (c) {
        case ' ':
            // Once a quote has been seen, quoted stays set for the rest of the text, so later
            // blanks are kept in the value.
            if (inValue && !quoted) {
                finishValue();
            } else {
                if (quoted) {
                    value += c;
                }
                if (inName) {
                    finishName();
                }
            }
            break;
        case '"':
            if (!inValue) {
                inValue = true;
                quoted = true;
            }
            value += c;
            break;
        case '.':
            if (inValue) {
                value += c;
            } else {
                inName = true;
            }
            break;
        case '=':
            if (inName) {
                finishName();
            }
            break;
        case '@':
            // '@' starts a value but is not kept in it.
            inValue = true;
            break;
        case '[':
            if (inValue) {
                inValue = false;
                pending = true;
            }
            inName = true;
            name += c;
            break;
        case '{':
            memberParent = current;
            ++depth;
            if (inValue) {
                finishValue();
            }
            break;
        case '}':
            --depth;
            // A closing brace with no matching opening one is ignored. Otherwise the selected
            // element moves one level up, and names go under its parent, or under itself at the
            // top.
            if (depth >= 0) {
                if (WatchElement* parent = current->getParent()) {
                    current = parent;
                }
                WatchElement* above = current->getParent();
                memberParent = above != nullptr ? above : current;
            }
            break;
        default:
            if (inName) {
                name += c;
            } else {
                inValue = true;
                value += c;
            }
            break;
        }
    }
    if (inValue) {
        // A quoted value at the end is joined to the value held: held "0x1000" and text "abc" in
        // quotes give 0x1000, two blanks, then the quoted text.
        if (quoted) {
            value = current->m_value + "  " + value;
        }
        current->setValue(value);
    }
}

// Scanning starts after position, so the character there is taken as the opening brace without a
// check. Example: "{a{b}c}" at 0 skips the inner pair and returns 6. The result is -1 when
// position is outside the text or is its last character, or when no brace closes.
int WatchElement::findClosingBrace(const std::string& text, int position) {
    if (position < 0 || static_cast<std::size_t>(position) + 1 >= text.size()) {
        return -1;
    }
    int nested = 0;
    for (std::size_t i = static_cast<std::size_t>(position) + 1; i < text.size(); ++i) {
        if (text[i] == '{') {
            ++nested;
        } else if (text[i] == '}') {
            if (nested == 0) {
                return static_cast<int>(i);
            }
            --nested;
        }
    }
    return -1;
}

bool WatchElement::hasChildren() const {
    return m_pChildren && m_pChildren->size() > 0;
}

// The list is made on first request; hasChildren tests for children without making one.
WatchElementList* WatchElement::getChildren() {
    if (!m_pChildren) {
        m_pChildren = std::make_unique<WatchElementList>(this);
    }
    return m_pChildren.get();
}

void WatchElement::clearChildren() {
    if (m_pChildren) {
        // The list leaves m_pChildren before it is destroyed, so this element reports no children
        // while they go.
        std::unique_ptr<WatchElementList> gone = std::move(m_pChildren);
        gone.reset();
        markChanged();
    }
}

WatchElement* WatchElement::getParent() const {
    return m_pParentList != nullptr ? m_pParentList->getOwnerElement() : nullptr;
}

void WatchElement::markChanged() {
    m_needsRefresh = true;
    m_changed = true;
}

bool WatchElement::needsRefresh() const {
    return m_needsRefresh || (hasChildren() && m_pChildren->needsRefresh());
}

bool WatchElement::isChanged() const {
    // Changes inside collapsed children do not count.
    return m_changed || (hasChildren() && m_expanded && m_pChildren->isChanged());
}

void WatchElement::reset() {
    m_expression.clear();
    m_value.clear();
    clearChildren();
}

bool WatchElement::isEmpty() const {
    return m_expression.empty() && !hasChildren();
}

// Only the expression is saved; value, prefix, label, children and display state are not.
bool WatchElement::write(std::string& out) const {
    out += "<";
    out += kWatchElementTag;
    out += " expression=\"" + xmlEncodeAttribute(m_expression) + "\" />\n";
    return true;
}

bool WatchElement::read(const std::string& elementText, const std::string& /*context*/) {
    XmlAttributes attributes;
    if (!xmlOpenElement(elementText, kWatchElementTag, &attributes, nullptr)) {
        return false;
    }
    const auto expression = attributes.find("expression");
    // Without the expression attribute the read fails and the element is left as it was.
    if (expression == attributes.end()) {
        return false;
    }
    m_expression = expression->second;
    return true;
}

// WatchElementList

WatchElementList::~WatchElementList() {
    // The elements are moved out first, so the list is already empty while they are destroyed.
    Elements gone = std::move(m_elements);
    m_elements.clear();
}

void WatchElementList::add(const WatchElement& element) {
    auto copy = std::make_unique<WatchElement>(element);
    // The stored copy's getParent returns this list's owner.
    copy->m_pParentList = this;
    m_elements.push_back(std::move(copy));
    m_needsRefresh = true;
    m_changed = true;
}

// The list keeps its own owner element; the copies are made before the old elements go,
// since other may be a list inside one of them.
void WatchElementList::assign(const WatchElementList& other) {
    if (*this == other) {
        return;
    }
    Elements copies;
    for (const auto& element : other.m_elements) {
        auto copy = std::make_unique<WatchElement>(*element);
        copy->m_pParentList = this;
        copies.push_back(std::move(copy));
    }
    clear();
    m_elements = std::move(copies);
}

void WatchElementList::clear() {
    Elements gone = std::move(m_elements);
    m_elements.clear();
    gone.clear();
    m_needsRefresh = true;
    m_changed = true;
}

// Only the first equal element goes, and the list is marked changed but not as needing refresh.
bool WatchElementList::remove(const WatchElement& element) {
    for (auto it = m_elements.begin(); it != m_elements.end(); ++it) {
        if (**it == element) {
            std::unique_ptr<WatchElement> gone = std::move(*it);
            m_elements.erase(it);
            m_changed = true;
            return true;
        }
    }
    return false;
}

bool WatchElementList::removeByExpression(const std::string& expression) {
    for (auto it = m_elements.begin(); it != m_elements.end(); ++it) {
        if ((*it)->m_expression == expression) {
            std::unique_ptr<WatchElement> gone = std::move(*it);
            m_elements.erase(it);
            m_changed = true;
            return true;
        }
    }
    return false;
}

bool WatchElementList::removeByIndex(int32_t index) {
    for (auto it = m_elements.begin(); it != m_elements.end(); ++it) {
        // m_index is the row that renumber gave. Only this level is searched, unlike findByIndex.
        if ((*it)->m_index == index) {
            std::unique_ptr<WatchElement> gone = std::move(*it);
            m_elements.erase(it);
            m_changed = true;
            return true;
        }
    }
    return false;
}

bool WatchElementList::contains(const WatchElement& element) const {
    for (const auto& held : m_elements) {
        if (*held == element) {
            return true;
        }
    }
    return false;
}

bool WatchElementList::containsExpression(const std::string& expression) const {
    return findByExpression(expression) != nullptr;
}

WatchElement* WatchElementList::findByExpression(const std::string& expression) const {
    for (const auto& held : m_elements) {
        if (held->m_expression == expression) {
            return held.get();
        }
    }
    return nullptr;
}

WatchElement* WatchElementList::findByIndex(int32_t index) const {
    // Depth-first, entering only expanded elements: the same order in which renumber numbers rows,
    // so a row number finds the element shown there.
    for (const auto& held : m_elements) {
        if (held->m_index == index) {
            return held.get();
        }
        if (held->m_expanded && held->hasChildren()) {
            if (WatchElement* found = held->m_pChildren->findByIndex(index)) {
                return found;
            }
        }
    }
    return nullptr;
}

bool WatchElementList::findByIndex(int32_t index, WatchElement& out) const {
    const WatchElement* found = findByIndex(index);
    if (found == nullptr) {
        return false;
    }
    // The found element is copied into out together with its children.
    out = *found;
    return true;
}

bool WatchElementList::needsRefresh() const {
    if (m_needsRefresh) {
        return true;
    }
    for (const auto& held : m_elements) {
        if (held->needsRefresh()) {
            return true;
        }
    }
    return false;
}

bool WatchElementList::isChanged() const {
    if (m_changed) {
        return true;
    }
    for (const auto& held : m_elements) {
        if (held->isChanged()) {
            return true;
        }
    }
    return false;
}

void WatchElementList::refreshValues(bool force) {
    if (!needsRefresh() && !force) {
        return;
    }
    // Only the elements of this list are refreshed; their children keep their own flags.
    for (const auto& held : m_elements) {
        held->refresh(force);
    }
    m_needsRefresh = false;
}

int32_t WatchElementList::refreshAll(bool force) {
    refreshValues(force);
    return renumber(0, 0, false);
}

// Example: A expanded with children x and y, then B. A gets row 0 at depth 0, x row 1 and y row 2
// at depth 1, and B row 3; y and B are last, and 4 is returned. Children are always forced because
// their rows move when anything above them changes.
int32_t WatchElementList::renumber(int32_t firstRow, int32_t depth, bool force) {
    if (!isChanged() && !force) {
        return count();
    }
    int32_t row = firstRow;
    std::size_t i = 0;
    for (const auto& held : m_elements) {
        held->m_index = row++;
        held->m_changed = true;
        held->m_isLast = (i + 1 == m_elements.size());
        held->m_depth = depth;
        if (held->hasChildren() && held->m_expanded) {
            row = held->m_pChildren->renumber(row, depth + 1, true);
        }
        held->m_changed = false;
        ++i;
    }
    m_changed = false;
    return row;
}

int32_t WatchElementList::count() {
    // Indexes are brought up to date first. The count is this level's elements plus, for each
    // expanded element, its children's rows: 4 in the renumber example.
    if (isChanged()) {
        renumber(0, 0, false);
    }
    int32_t rows = static_cast<int32_t>(m_elements.size());
    for (const auto& held : m_elements) {
        if (held->hasChildren() && held->m_expanded) {
            rows += held->m_pChildren->count();
        }
    }
    return rows;
}

bool WatchElementList::operator==(const WatchElementList& other) const {
    // Lists with different owner elements never compare equal.
    if (m_pOwnerElement != other.m_pOwnerElement || m_elements.size() != other.m_elements.size()) {
        return false;
    }
    auto a = m_elements.begin();
    auto b = other.m_elements.begin();
    for (; a != m_elements.end(); ++a, ++b) {
        if (**a != **b) {
            return false;
        }
    }
    return true;
}

bool WatchElementList::write(std::string& out) const {
    out += "<";
    out += kWatchElementsTag;
    out += ">\n";
    // Only this level is written; children are not.
    for (const auto& held : m_elements) {
        if (!held->write(out)) {
            return false;
        }
    }
    out += "</";
    out += kWatchElementsTag;
    out += ">\n";
    return true;
}

bool WatchElementList::read(const std::string& elementText, const std::string& context) {
    // The list is emptied first, and a bad child fails the read with the elements read so far
    // kept. Children with other tag names, compared ignoring case, are skipped.
    clear();
    XmlChildren children;
    if (!xmlOpenElement(elementText, kWatchElementsTag, nullptr, &children)) {
        return false;
    }
    for (const XmlChild& child : children) {
        if (!equalsNoCase(child.name, kWatchElementTag)) {
            continue;
        }
        WatchElement element;
        if (!element.read(xmlSlice(elementText, child.span), context)) {
            return false;
        }
        add(element);
    }
    return true;
}
