/*
 * Qt Test cases for FlashFileBox on a PaneFixture. File choices go in through the chooser stub,
 * and results are read from the flash data, the file tree, the fake project backend and the
 * filesAvailable signal. A table drives up, down and remove on a chosen row and checks both lists
 * and which modified flags rise. Other cases add several files in one choice, reload the tree from
 * the data, and check the path sent with a checksum request. kDir, split and fullPaths turn short
 * names like "a,b" into full paths for comparison.
 */
#include "gui/flash/FlashFileBox.h"

#include "gui/widgets/Label.h"
#include "tests/gui/flash/PaneFixture.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

const std::string kDir = "/images/";

// An empty string gives an empty list, where QString::split would give one empty name.
QStringList split(const QString& names) {
    return names.isEmpty() ? QStringList() : names.split(',');
}

// For example, "a,b" gives /images/a.hex and /images/b.hex.
std::vector<std::string> fullPaths(const QString& names) {
    std::vector<std::string> paths;
    for (const QString& name : split(names)) {
        paths.push_back(kDir + name.toStdString() + ".hex");
    }
    return paths;
}

} // namespace

class FlashFileBoxTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_fixture = std::make_unique<PaneFixture>(); }
    void cleanup() { m_fixture.reset(); }

    // Files added one by one, then a button on a row (-1: no row selected) → the flash
    // data's list, and whether the flash data's own modified flag was raised.
    void editsReachTheFlashData_data() {
        // Moves at an edge (up on the first row, down on the last) must leave the order alone, and
        // "a,b,a" shows that a duplicate name moves by row, not by name.
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("expected");
        QTest::newRow("up on row 3") << "a,b,a"
                                     << "Up" << 2 << "a,a,b";
        QTest::newRow("down on row 1") << "a,b,c"
                                       << "Down" << 0 << "b,a,c";
        QTest::newRow("up on the first row") << "a,b"
                                             << "Up" << 0 << "a,b";
        QTest::newRow("down on the last row") << "a,b"
                                              << "Down" << 1 << "a,b";
        QTest::newRow("remove the middle") << "a,b,c"
                                           << "Remove" << 1 << "a,c";
        QTest::newRow("remove the only row") << "a"
                                             << "Remove" << 0 << "";
        QTest::newRow("up without a selection") << "a,b"
                                                << "Up" << -1 << "a,b";
    }
    // Each add is one chooser answer and one click; both modified flags are then reset so the
    // edit's own effect can be seen.
    void editsReachTheFlashData() {
        QFETCH(QString, added);
        QFETCH(QString, button);
        QFETCH(int, row);
        QFETCH(QString, expected);
        FlashFileBox pane;
        QCOMPARE(pane.titleLabel()->text(), QString("<b>Flash Files</b>"));
        QVERIFY(!pane.upButton()->isEnabled());
        for (const std::string& path : fullPaths(added)) {
            m_fixture->chooser.chooseNext({QString::fromStdString(path)});
            pane.addButton()->click();
        }
        QCOMPARE(m_fixture->data().getFiles(), fullPaths(added));
        QVERIFY(m_fixture->data().isModified());
        QVERIFY(m_fixture->projects.modified);

        m_fixture->projects.modified = false;
        m_fixture->data().setModified(false);
        QSignalSpy available(m_fixture->manager, &FlashGUIManager::filesAvailable);
        FlashFileTree* tree = pane.fileTree();
        // Selecting any row enables Up, even the first row, which cannot move; row -1 leaves no
        // current item, so the move must change nothing.
        if (row >= 0) {
            tree->setCurrentItem(tree->topLevelItem(row));
            QVERIFY(pane.upButton()->isEnabled());
        }
        // The tree's slots are called by name through the meta-object, so each name must be a slot
        // or invokable of FlashFileTree.
        QMetaObject::invokeMethod(tree, button == "Up"     ? "selectedUp"
                                        : button == "Down" ? "selectedDown"
                                                           : "removeSelected");
        QCOMPARE(m_fixture->data().getFiles(), fullPaths(expected));
        QCOMPARE(tree->paths(), fullPaths(expected));
        // Every edit marks the project; only removing marks the flash data itself.
        QVERIFY(m_fixture->projects.modified);
        QCOMPARE(m_fixture->data().isModified(), button == "Remove");
        // For a remove, the last filesAvailable value must be true while files remain and false
        // once the list is empty.
        if (button == "Remove") {
            QCOMPARE(available.last().at(0).toBool(), !expected.isEmpty());
        }
    }

    // Duplicates in one choice are all kept, in the chooser's order, and a single request serves
    // them all; column 0 holds the file name and column 1 the directory without a trailing slash.
    void severalChosenFilesAreAddedInTheirOrder() {
        FlashFileBox pane;
        m_fixture->chooser.chooseNext({"/x/b.hex", "/x/a.hex", "/x/b.hex"});
        pane.addButton()->click();
        const std::vector<std::string> expected{"/x/b.hex", "/x/a.hex", "/x/b.hex"};
        QCOMPARE(m_fixture->data().getFiles(), expected);
        QCOMPARE(pane.fileTree()->topLevelItem(1)->text(0), QString("a.hex"));
        QCOMPARE(pane.fileTree()->topLevelItem(1)->text(1), QString("/x"));
        QCOMPARE(m_fixture->chooser.requests.size(), std::size_t(1));

        // A cancelled choice adds nothing and leaves the project unmarked.
        m_fixture->projects.modified = false;
        m_fixture->chooser.chooseNext({});
        pane.addButton()->click();
        QCOMPARE(m_fixture->data().getFiles(), expected);
        QVERIFY(!m_fixture->projects.modified);
    }

    // Assigning to getFiles() goes around the pane; updateWindow rebuilds the tree and emits
    // filesAvailable, and neither reload marks the project.
    void aReloadShowsTheFlashDataAndTellsAvailability() {
        FlashFileBox pane;
        QSignalSpy available(m_fixture->manager, &FlashGUIManager::filesAvailable);
        m_fixture->data().getFiles() = fullPaths("c,a");
        QVERIFY(pane.fileTree()->updateWindow(&m_fixture->data()));
        QCOMPARE(pane.fileTree()->paths(), fullPaths("c,a"));
        QVERIFY(available.last().at(0).toBool());
        m_fixture->data().getFiles().clear();
        pane.updateWindow();
        QCOMPARE(pane.fileTree()->topLevelItemCount(), 0);
        QVERIFY(!available.last().at(0).toBool());
        QVERIFY(!m_fixture->projects.modified);
    }

    // The request joins column 1 and column 0 with a slash when column 1 is not empty and sends
    // the bare name when it is; "-" marks the row with no current item, which sends an empty path.
    void theChecksumIsAskedForTheCurrentRowsPath_data() {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("request");
        QTest::newRow("with a directory") << "/images"
                                          << "checksum /images/a.hex";
        QTest::newRow("bare file name") << ""
                                        << "checksum a.hex";
        QTest::newRow("no row") << "-"
                                << "checksum ";
    }
    void theChecksumIsAskedForTheCurrentRowsPath() {
        QFETCH(QString, directory);
        QFETCH(QString, request);
        FlashFileBox pane;
        FlashFileTree* tree = pane.fileTree();
        if (directory != "-") {
            QTreeWidgetItem* item = tree->addFile("/images/a.hex");
            item->setText(1, directory);
            tree->setCurrentItem(item);
        }
        tree->onChecksum();
        QCOMPARE(m_fixture->dialogs.requests.back(), request.toStdString());
    }

private:
    std::unique_ptr<PaneFixture> m_fixture;
};

QTEST_MAIN(FlashFileBoxTest)
#include "FlashFileBoxTest.moc"
