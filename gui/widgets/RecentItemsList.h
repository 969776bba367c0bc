#pragma once

#include <QObject>

#include <deque>
#include <map>
#include <string>

class QMenu;

// The most recently used files, newest first, shown as numbered entries of a menu and kept
// in the machine-wide registry below the program's registry root.
class RecentItemsList : public QObject {
    Q_OBJECT
public:
    RecentItemsList(const std::string& valuePrefix, const std::string& registryKey,
                    QMenu* menu = nullptr);
    ~RecentItemsList() override;

    void addItem(const std::string& fileName);
    void removeItem(const std::string& fileName);
    bool getFirstItem(std::string& fileName) const;
    int count() const { return static_cast<int>(m_items.size()); }
    // Entry `index`, newest first; empty outside the list.
    std::string item(int index) const;

    void setMenu(QMenu* menu);
    // An empty key means the stored one; another replaces it first.
    bool load(const std::string& key = std::string());
    bool save(const std::string& key = std::string());

public slots:
    bool enableMenu() { return enableMenu(true); }
    virtual bool enableMenu(bool enable);
    void updateDisplay();
    void onSelected(int index);

signals:
    void listChanged();
    void itemSelected(const std::string& fileName);

private:
    bool takeKey(const std::string& key);
    void trim();

    std::deque<std::string> m_items;
    int m_maxItems = 8;
    QMenu* m_menu = nullptr;
    std::string m_registryKey;
    std::string m_valuePrefix;
};

// Every string value of the key below the program's registry root, by name. Values with
// an empty name or text, or whose text does not fit 255 bytes, are passed over.
int readAppRegistryValues(const std::string& key, std::map<std::string, std::string>& values);
// Writes every value; failures of single values are ignored.
bool writeAppRegistryValues(const std::string& key,
                            const std::map<std::string, std::string>& values);
// The file-name part of the path, in a buffer that the next call overwrites.
const std::string& fileNameOf(const std::string& path);
