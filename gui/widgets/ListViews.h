#pragma once

#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <string>

// The common base of the program's lists: tool tips show item texts that are cut off.
class ListView : public QTreeWidget {
    Q_OBJECT
public:
    explicit ListView(QWidget* parent = nullptr, const char* name = nullptr,
                      Qt::WindowFlags f = {});

    void hideHeader();
    void showHeader();

protected:
    bool viewportEvent(QEvent* event) override;
};

// A header-less list of check boxes.
class CheckBoxListView : public ListView {
    Q_OBJECT
public:
    explicit CheckBoxListView(QWidget* parent = nullptr, const char* name = nullptr,
                              Qt::WindowFlags f = {});

    // A check-box item under `parent` (top level when null); the first one gives the list
    // its single column.
    QTreeWidgetItem* addItem(QTreeWidgetItem* parent, const std::string& text);
};

// The base of every tree and table of the windows. Sorted by the items' keys; a left click
// on empty space deselects; a double click only reports the current item.
class TreeListView : public ListView {
    Q_OBJECT
public:
    explicit TreeListView(QWidget* parent = nullptr, const char* name = nullptr,
                          Qt::WindowFlags f = {});

    // A column; the header shows unless the only column has no label. -1: automatic width.
    int addColumn(const QString& label, int width = -1);

    // A plain item with up to eight texts, under `parent` (top level when null), after
    // `after` (first when null).
    virtual QTreeWidgetItem* newItem(QTreeWidgetItem* parent, QTreeWidgetItem* after,
                                     const QString& t1, const QString& t2 = QString(),
                                     const QString& t3 = QString(), const QString& t4 = QString(),
                                     const QString& t5 = QString(), const QString& t6 = QString(),
                                     const QString& t7 = QString(), const QString& t8 = QString());

    // Places a new item as the program's lists do: first, or right after `after`.
    static void place(QTreeWidget* tree, QTreeWidgetItem* parent, QTreeWidgetItem* after,
                      QTreeWidgetItem* item);

public slots:
    void onClicked(int button, QTreeWidgetItem* pItem);

signals:
    void selectedChanged(QTreeWidgetItem* pItem);
    void doubleClicked(QTreeWidgetItem* item, const QPoint& point, int column);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// The key that a keyed item sorts by (its key text) and the number it stands for.
class ItemKey {
public:
    void setKey(const std::string& text) { m_keyText = QString::fromStdString(text); }
    void setKey(int key, bool setText) {
        m_key = key;
        if (setText) {
            m_keyText = QString::number(key, 10);
        }
    }
    int getKey() const { return m_key; }
    const QString& keyText() const { return m_keyText; }

private:
    QString m_keyText;
    int m_key = 0;
};

// An item with a key beside its texts.
class KeyedListViewItem : public QTreeWidgetItem, public ItemKey {
public:
    static constexpr int Type = QTreeWidgetItem::UserType + 1;

    KeyedListViewItem(QTreeWidget* parent, const QStringList& texts);
    KeyedListViewItem(QTreeWidgetItem* parent, QTreeWidgetItem* after, const QStringList& texts);
    KeyedListViewItem(QTreeWidget* parent, QTreeWidgetItem* after, const QStringList& texts);

    QString key(int column, bool ascending) const;
    void setKey(const std::string& text);
    void setKey(int key, bool setText);
    bool operator<(const QTreeWidgetItem& other) const override;
};

// A check-box item with a key beside its text.
class CheckBoxKeyedListItem : public QTreeWidgetItem, public ItemKey {
public:
    static constexpr int Type = QTreeWidgetItem::UserType + 2;

    CheckBoxKeyedListItem(QTreeWidget* parent, const QString& text);

    QString key(int column, bool ascending) const;
    void setKey(const std::string& text);
    void setKey(int key, bool setText);
    bool operator<(const QTreeWidgetItem& other) const override;
};

// The key of a keyed item of either class; null for any other item.
const ItemKey* itemKeyOf(const QTreeWidgetItem* item);
