/*
 * Lets the user edit the ordered list of HEX files to program. FlashFileTree holds one row per
 * file, showing its name and folder, and FlashFileBox wraps the tree with Add, Remove, Up and Down
 * buttons. Edits change only the rows and then tell FlashGUIManager through onFileInfoChanged.
 * updateFileData writes the rows back into FlashData in row order, and updateWindow rebuilds the
 * rows from FlashData. A file-level flag refuses a rebuild while another is running, and changes
 * report to the manager whether any files exist and whether the list was modified.
 */
#include "gui/flash/FlashFileBox.h"

#include "core/FileName.h"
#include "flash/FlashData.h"
#include "gui/flash/FlashGUIManager.h"
#include "gui/widgets/CursorWait.h"
#include "gui/widgets/FileDialog.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Messages.h"

#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

// Guards the reload of every file list against running inside itself.
bool reloading = false;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The folder of a path as the list shows it: without its closing "/", except the root.
std::string shownDirectory(const FileName& name) {
    std::string folder = name.getPath();
    // For example, "/data/img/" becomes "/data/img", while "/" stays as it is.
    if (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

std::string joinRow(const QTreeWidgetItem* item) {
    const std::string folder = item->text(1).toStdString();
    const std::string file = item->text(0).toStdString();
    // A row with an empty folder gives the bare file name; a folder ending in a slash, such as the
    // root "/", is joined without adding another, so "/" and "a.hex" give "/a.hex".
    if (folder.empty()) {
        return file;
    }
    return folder.back() == '/' ? folder + file : folder + "/" + file;
}

void filesSelectedChanged(bool available, bool modified) {
    ki::SingletonHandle<FlashGUIManager> manager;
    manager->filesSelectedChanged(available, modified);
}

// The list's change goes to the controller; refused during a run, the list shows the flash
// data's files again, as it did before the change.
void fileInfoChanged(FlashFileTree* tree) {
    ki::SingletonHandle<FlashGUIManager> manager;
    // The rows are rebuilt only when the change was refused while a run is in progress; a refusal
    // at any other time keeps the edited rows.
    if (!manager->onFileInfoChanged() && manager->isFlashing()) {
        tree->updateWindow();
    }
}

} // namespace

// ---- FlashFileTree --------------------------------------------------------------------

FlashFileTree::FlashFileTree(QWidget* parent, const char* name) : TreeListView(parent, name) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    setRootIsDecorated(false);
    // Rows stay in programming order.
    setSortingEnabled(false);
    sortByColumn(-1, Qt::AscendingOrder);
    addColumn(tr("File"), 100);
    addColumn(tr("Directory"), 355);
    // Fills the list from FlashData straight away.
    updateWindow();
}

QTreeWidgetItem* FlashFileTree::addFile(const std::string& path) {
    const FileName name(path);
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, qs(name.getFilename()));
    item->setText(1, qs(shownDirectory(name)));
    scrollToItem(item);
    // Each added row reports files available but unmodified; callers that change the list report
    // the modification themselves afterwards.
    filesSelectedChanged(true, false);
    return item;
}

std::vector<std::string> FlashFileTree::paths() const {
    std::vector<std::string> result;
    for (int row = 0; row < topLevelItemCount(); ++row) {
        // Rebuilds full paths in display order, the same order updateFileData writes back.
        result.push_back(joinRow(topLevelItem(row)));
    }
    return result;
}

bool FlashFileTree::updateWindow() {
    // The rows are cleared even when the reload below is refused because another one is running.
    clear();
    ki::SingletonHandle<FlashData> data;
    return updateWindow(data.get());
}

bool FlashFileTree::updateWindow(FlashData* data) {
    // A call that arrives while a reload is in progress returns false without touching the rows.
    if (reloading) {
        return false;
    }
    reloading = true;
    if (data == nullptr) {
        // The flag is reset before returning, so a null call does not block later reloads.
        reloading = false;
        return false;
    }
    clear();
    const std::vector<std::string> files = data->getFiles();
    for (const std::string& path : files) {
        addFile(path);
    }
    // Reports once more with the final count, so an empty list reports that no files are
    // available.
    filesSelectedChanged(!files.empty(), false);
    reloading = false;
    return true;
}

bool FlashFileTree::updateFileData(FlashData* data) {
    CursorWait wait;
    if (data == nullptr) {
        return false;
    }
    // The modified flag is saved here and restored at the end, so rewriting the list from the rows
    // does not itself mark the data modified.
    const bool modified = data->isModified();
    data->getFiles().clear();
    // Recomputed on the emptied list, before any file is added back.
    data->computeFileAddressRange();
    // Duplicates admitted: the list keeps exactly the rows' order and count.
    for (const std::string& path : paths()) {
        data->addFlashFile(path, true);
    }
    data->setModified(modified);
    return true;
}

void FlashFileTree::removeSelected() {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (!selected.isEmpty()) {
        // Only the first selected row is removed; the tree allows a single selection.
        delete takeTopLevelItem(indexOfTopLevelItem(selected.first()));
    }
    // Reports and notifies even when nothing was selected or removed.
    filesSelectedChanged(topLevelItemCount() > 0, true);
    fileInfoChanged(this);
}

void FlashFileTree::swapWithSelected(int offset) {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    QTreeWidgetItem* item = selected.first();
    // An out-of-range index yields null, so Up on the first row or Down on the last does nothing.
    QTreeWidgetItem* neighbour = topLevelItem(indexOfTopLevelItem(item) + offset);
    if (neighbour == nullptr) {
        return;
    }
    // The two text columns are swapped rather than the items moved, so the selection has to be
    // moved to the neighbour by hand.
    for (int column = 0; column < 2; ++column) {
        const QString text = item->text(column);
        item->setText(column, neighbour->text(column));
        neighbour->setText(column, text);
    }
    setCurrentItem(neighbour);
    neighbour->setSelected(true);
}

void FlashFileTree::selectedUp() {
    // fileInfoChanged runs even when the swap did nothing.
    swapWithSelected(-1);
    fileInfoChanged(this);
}

void FlashFileTree::selectedDown() {
    swapWithSelected(1);
    fileInfoChanged(this);
}

void FlashFileTree::onChecksum() {
    std::string path;
    // With no current row, the manager receives an empty path.
    if (currentItem() != nullptr) {
        path = joinRow(currentItem());
    }
    ki::SingletonHandle<FlashGUIManager> manager;
    manager->checksumRequest(path);
}

void FlashFileTree::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    auto* caption = new QWidgetAction(&menu);
    auto* label = new Label(QStringLiteral("<u><b>%1</b></u>").arg(tr("Options")), &menu);
    label->setAlignment(Qt::AlignCenter);
    caption->setDefaultWidget(label);
    menu.addAction(caption);
    menu.addAction(tr("File Checksum"), this, &FlashFileTree::onChecksum);
    menu.exec(event->globalPos());
}

// ---- FlashFileBox ---------------------------------------------------------------------

FlashFileBox::FlashFileBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ToolBox(parent, name, f) {
    if (!createWidgets()) {
        showLowMemoryMessage();
        return;
    }
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    // Sets the buttons' starting state from the current selection, so Remove, Up and Down stay
    // disabled until a row is selected.
    onFileSelChanged(selected.isEmpty() ? nullptr : selected.first());
    updateWindow();
}

bool FlashFileBox::createWidgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->addWidget(setTitle("<b>" + tr("Flash Files").toStdString() + "</b>"));

    auto* order = new QGroupBox(tr("Programming Order"), this);
    order->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    auto* inner = new QVBoxLayout(order);
    inner->setSpacing(3);
    m_tree = new FlashFileTree(order);
    inner->addWidget(m_tree);

    auto* buttons = new QGroupBox(order);
    auto* row = new QHBoxLayout(buttons);
    row->setSpacing(3);
    row->addStretch(1);
    m_add = new QPushButton(tr("Add..."), buttons);
    m_remove = new QPushButton(tr("Remove"), buttons);
    m_up = new QPushButton(tr("Up"), buttons);
    m_down = new QPushButton(tr("Down"), buttons);
    for (QPushButton* button : {m_add, m_remove, m_up, m_down}) {
        row->addWidget(button);
    }
    row->addStretch(1);
    inner->addWidget(buttons);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(order);

    // Remove, Up and Down act directly on the tree; only Add passes through the box.
    connect(m_tree, &TreeListView::selectedChanged, this, &FlashFileBox::onFileSelChanged);
    connect(m_add, &QPushButton::clicked, this, &FlashFileBox::onAddFile);
    connect(m_remove, &QPushButton::clicked, m_tree, &FlashFileTree::removeSelected);
    connect(m_up, &QPushButton::clicked, m_tree, &FlashFileTree::selectedUp);
    connect(m_down, &QPushButton::clicked, m_tree, &FlashFileTree::selectedDown);
    return true;
}

void FlashFileBox::updateWindow() {
    ki::SingletonHandle<FlashData> data;
    m_tree->updateWindow(data.get());
}

bool FlashFileBox::updateWindow(FlashData* data) {
    return m_tree->updateWindow(data);
}

bool FlashFileBox::updateData(FlashData* data) {
    return m_tree->updateData(data);
}

void FlashFileBox::onFileSelChanged(QTreeWidgetItem* item) {
    for (QPushButton* button : {m_remove, m_up, m_down}) {
        // Enabled only while a row is selected.
        button->setEnabled(item != nullptr);
    }
}

void FlashFileBox::onAddFile() {
    QStringList files;
    if (!FileDialog::getFileNames(files, FileDialog::FILTER_HEX, this, "Flash File Selection",
                                  tr("Select files to be programmed").toStdString())) {
        return;
    }
    for (const QString& file : files) {
        // New rows are appended after the existing ones in the dialog's order, and duplicates are
        // accepted.
        m_tree->addFile(file.toStdString());
    }
    // Reports the list as modified before the manager is told of the change.
    filesSelectedChanged(true, true);
    fileInfoChanged(m_tree);
}
