#pragma once

#include "gui/flash/FlashGUIRegistry.h"
#include "gui/widgets/ListViews.h"
#include "gui/widgets/ToolPanes.h"

class QPushButton;

// The image files of the project in programming order: file name and directory per row.
// It is the editing copy of the flash data's file list and is stored back after each change.
class FlashFileTree : public TreeListView, public IFlashGUIRegistryListener {
    Q_OBJECT
public:
    explicit FlashFileTree(QWidget* parent = nullptr, const char* name = nullptr);

    // Appends a row for a full path.
    QTreeWidgetItem* addFile(const std::string& path);
    // The rows' full paths, in order.
    std::vector<std::string> paths() const;

public slots:
    bool updateWindow();
    bool updateWindow(FlashData* data) override;
    bool updateFileData(FlashData* data) override;
    virtual void removeSelected();
    virtual void selectedUp();
    virtual void selectedDown();
    void onChecksum();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void swapWithSelected(int offset);
};

// The "Flash Files" pane: the file list with its buttons.
class FlashFileBox : public ToolBox {
    Q_OBJECT
public:
    explicit FlashFileBox(QWidget* parent = nullptr, const char* name = nullptr,
                          Qt::WindowFlags f = {});

    FlashFileTree* fileTree() const { return m_tree; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* upButton() const { return m_up; }
    QPushButton* downButton() const { return m_down; }

public slots:
    void updateWindow() override;
    bool updateWindow(FlashData* data);
    bool updateData(FlashData* data);
    void onFileSelChanged(QTreeWidgetItem* item);
    void onAddFile();

private:
    bool createWidgets();

    FlashFileTree* m_tree = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_up = nullptr;
    QPushButton* m_down = nullptr;
};
