/*
 * Keeps a list of recent file names, newest first and at most m_maxItems long, mirrors it into the
 * entries of a menu, and stores it as numbered string values under a registry key. Every change
 * goes through updateDisplay, which rebuilds the menu and saves, and the destructor saves once
 * more. load reads the values back but does not rebuild the menu. The free functions below do the
 * registry reading and writing for it.
 */
#include "gui/widgets/RecentItemsList.h"

#include "core/FileName.h"
#include "core/RegistryKey.h"
#include "core/shared/Strings.h"
#include "platform/Registry.h"
#include "target/TargetDescription.h"

#include <QMenu>

namespace {

constexpr std::size_t kNameBuffer = 2048;
constexpr std::size_t kDataBuffer = 255;

std::string normalised(const std::string& fileName) {
    return FileName(fileName).getFullName(false, false);
}

std::string registryPath(const std::string& key) {
    std::string path = TargetDescription::registryRoot() + key;
    // Trailing backslashes are dropped, so an empty key gives the root itself with no separator at
    // its end.
    while (!path.empty() && path.back() == '\\') {
        path.pop_back();
    }
    return path;
}

} // namespace

RecentItemsList::RecentItemsList(const std::string& valuePrefix, const std::string& registryKey,
                                 QMenu* menu)
    : m_menu(menu), m_registryKey(registryKey), m_valuePrefix(valuePrefix) {}

RecentItemsList::~RecentItemsList() {
    save();
}

std::string RecentItemsList::item(int index) const {
    if (index < 0 || index >= count()) {
        return std::string();
    }
    return m_items[static_cast<std::size_t>(index)];
}

void RecentItemsList::trim() {
    while (m_items.size() > static_cast<std::size_t>(m_maxItems)) {
        m_items.pop_back();
    }
}

void RecentItemsList::addItem(const std::string& fileName) {
    const std::string name = normalised(fileName);
    // Any entry that names the same file, compared without case after both sides are normalised,
    // is dropped before the new name goes to the front.
    std::erase_if(m_items,
                  [&](const std::string& entry) { return equalsNoCase(normalised(entry), name); });
    m_items.push_front(name);
    trim();
    updateDisplay();
    emit listChanged();
}

void RecentItemsList::removeItem(const std::string& fileName) {
    // Copied at once, since fileNameOf hands back a buffer that the next call overwrites. Entries
    // are matched exactly, with case, against either the given name or its bare file name, and
    // listChanged fires once for each removed entry.
    const std::string bareName = fileNameOf(fileName);
    for (auto it = m_items.begin(); it != m_items.end();) {
        const std::string entry = normalised(*it);
        if (entry == fileName || entry == bareName) {
            it = m_items.erase(it);
            emit listChanged();
        } else {
            ++it;
        }
    }
    updateDisplay();
}

bool RecentItemsList::getFirstItem(std::string& fileName) const {
    if (m_items.empty()) {
        return false;
    }
    fileName = m_items.front();
    return true;
}

void RecentItemsList::setMenu(QMenu* menu) {
    m_menu = menu;
    updateDisplay();
}

bool RecentItemsList::enableMenu(bool enable) {
    if (m_menu == nullptr) {
        return false;
    }
    m_menu->setEnabled(enable && !m_items.empty());
    return true;
}

void RecentItemsList::updateDisplay() {
    if (m_menu != nullptr) {
        m_menu->clear();
        trim();
        for (int i = 0; i < count(); ++i) {
            const QString text =
                QString::number(i + 1) + QLatin1Char(' ') + QString::fromLocal8Bit(item(i).c_str());
            QAction* action = m_menu->addAction(text);
            action->setData(i);
            // The slot captures the position, not the text, so it reads whatever entry holds that
            // position when the action fires.
            connect(action, &QAction::triggered, this, [this, i] { onSelected(i); });
        }
        m_menu->setEnabled(!m_items.empty());
    }
    // Saves even when there is no menu to rebuild.
    save();
}

void RecentItemsList::onSelected(int index) {
    // The position may lie past the end if the list shrank after the menu was built.
    if (index < 0 || index >= count()) {
        return;
    }
    // A copy: a receiver may change the list.
    const std::string entry = item(index);
    emit itemSelected(entry);
}

bool RecentItemsList::takeKey(const std::string& key) {
    if (!key.empty()) {
        m_registryKey = key;
    }
    return !m_registryKey.empty();
}

bool RecentItemsList::load(const std::string& key) {
    if (!takeKey(key)) {
        return false;
    }
    std::map<std::string, std::string> values;
    readAppRegistryValues(m_registryKey, values);
    m_items.clear();
    // A std::map iterates by value name, so prefix_0 to prefix_7 come back in index order; any
    // other values under the key are taken as well.
    for (const auto& [name, text] : values) {
        if (m_items.size() >= static_cast<std::size_t>(m_maxItems)) {
            break;
        }
        m_items.push_back(text);
    }
    return true;
}

bool RecentItemsList::save(const std::string& key) {
    if (!takeKey(key)) {
        return false;
    }
    std::map<std::string, std::string> values;
    for (int i = 0; i < m_maxItems; ++i) {
        // Always writes m_maxItems values. With 3 entries, positions 3 to 7 get empty text, which
        // the reader skips, so they load back as absent.
        values[m_valuePrefix + "_" + std::to_string(i)] = item(i);
    }
    return writeAppRegistryValues(m_registryKey, values);
}

int readAppRegistryValues(const std::string& key, std::map<std::string, std::string>& values) {
    values.clear();
    auto handle = vexa::platform::RegistryStoreKey::open(vexa::platform::RegistryHive::LocalMachine,
                                                         registryPath(key));
    std::vector<vexa::platform::RegistryValue> stored;
    if (handle == nullptr || !handle->listValues(stored)) {
        return 0;
    }
    for (const auto& value : stored) {
        if (value.type != vexa::platform::RegistryType::String ||
            value.name.size() >= kNameBuffer) {
            continue;
        }
        std::string text = value.data;
        // The size check counts one terminating NUL: 254 bytes of text give 255 and are kept,
        // while 255 bytes give 256 and are skipped.
        if (text.empty() || text.back() != '\0') {
            text += '\0';
        }
        if (text.size() > kDataBuffer) {
            continue;
        }
        text.pop_back();
        if (!value.name.empty() && !text.empty()) {
            values[value.name] = text;
        }
    }
    return static_cast<int>(values.size());
}

bool writeAppRegistryValues(const std::string& key,
                            const std::map<std::string, std::string>& values) {
    const std::string path = registryPath(key);
    for (const auto& [name, text] : values) {
        // The key is opened anew for each value.
        RegistryKey registryKey(RegistryKey::LocalMachine, path, true);
        registryKey.setItemValue(name, text);
    }
    return true;
}

const std::string& fileNameOf(const std::string& path) {
    static std::string name;
    name = FileName(path).getFilename(false);
    return name;
}
