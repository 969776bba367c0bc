/*
 * Tests FileDialog's static helpers. buildFilter turns flag bits into a Qt filter string.
 * getFileName and getFileNames pass each request to a FileChooserStub, which records it and
 * replies with the next queued list, where an empty list means cancel. A last-directory value
 * shared across calls links them: the first chooser starts in the installation root, a successful
 * choice moves it to the chosen file's folder, and a cancel leaves it unchanged. init() resets it
 * before each slot so the order of the slots does not matter.
 */
#include "gui/widgets/FileDialog.h"

#include "tests/gui/support/GuiTestSupport.h"

#include <QDir>
#include <QtTest>

class FileDialogTest : public QObject {
    Q_OBJECT
    TestInstallation m_installation;

private slots:
    // Qt Test calls init() before every test function, so each slot starts with no remembered
    // folder.
    void init() { FileDialog::resetLastDirectoryForTesting(); }

    void filterFollowsTheFlagsInTableOrder_data();
    void filterFollowsTheFlagsInTableOrder();
    void choosersStartInTheInstallationRootThenWhereTheUserWas();
    void cancellingKeepsOutputAndFolder();
    void severalFilesMoveTheFolderToTheFirst();
};

// Entries follow a fixed table order, not the order the flags are combined in. addAny appends the
// same "Any file (*)" entry as FILTER_ANY, and zero flags with no addAny give an empty string.
// When no any entry follows, the expected text keeps its trailing separator.
void FileDialogTest::filterFollowsTheFlagsInTableOrder_data() {
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<bool>("addAny");
    QTest::addColumn<QString>("filter");
    QTest::newRow("nothing") << 0u << false << "";
    QTest::newRow("project and hex with any")
        << (FileDialog::FILTER_HEX | FileDialog::FILTER_FLASH_PROJECT) << true
        << "Flash Project Files (*.kvrproj);;Hex Files (*.hex);;Any file (*)";
    QTest::newRow("any by flag") << unsigned(FileDialog::FILTER_ANY) << false << "Any file (*)";
    QTest::newRow("text and binary without any")
        << (FileDialog::FILTER_BIN | FileDialog::FILTER_TEXT) << false
        << "Text files (*.txt);;Binary Files (*.bin);;";
    QTest::newRow("every flag")
        << 0x7FFu << false
        << "Text files (*.txt);;Flash Project Files (*.kvrproj);;Hex Files (*.hex);;Binary Files "
           "(*.bin);;Source Files (*.c *.asm *.s *.src);;Include Files (*.h *.inc);;Libraries "
           "(*.lib);;Object Files (*.obj;*.o);;Object and Library Files (*.obj;*.o;*lib);;Object "
           "Files (*.obj;*.o);;Link Control Files (*.lnk);;Make Files (*.mak);;Exported Projects "
           "(.prx);;Any file (*)";
}

void FileDialogTest::filterFollowsTheFlagsInTableOrder() {
    QFETCH(unsigned, flags);
    QFETCH(bool, addAny);
    QFETCH(QString, filter);
    // Starting from "old" shows that buildFilter replaces the output rather than appending to it.
    std::string built = "old";
    FileDialog::buildFilter(built, flags, addAny);
    QCOMPARE(QString::fromStdString(built), filter);
}

void FileDialogTest::choosersStartInTheInstallationRootThenWhereTheUserWas() {
    FileChooserStub chooser;
    const std::string other = m_installation.scratch() + "projects/";
    // Queued answers are used in request order: the first chooser returns the project file, the
    // second the hex file.
    chooser.chooseNext({QString::fromStdString(other + "job.kvrproj")});
    chooser.chooseNext({QString::fromStdString(other + "image.hex")});

    std::string name;
    // The third argument chooses the mode. false produces a Save request here and true an Open
    // request, as the checks on the recorded requests below show.
    QVERIFY(FileDialog::getFileName(name, FileDialog::FILTER_FLASH_PROJECT, false, nullptr,
                                    "Flash: Project File Select",
                                    "Flash: New Project File Selection"));
    QCOMPARE(name, other + "job.kvrproj");
    // The remembered folder is the chosen file's directory with a trailing slash, which is where
    // the second request starts.
    QCOMPARE(FileDialog::lastDirectory(), other);

    QVERIFY(FileDialog::getFileName(name, FileDialog::FILTER_HEX, true, nullptr,
                                    "File for Checksum Calculation",
                                    "Select a file for the Checksum Calculation"));
    QCOMPARE(chooser.requests.size(), std::size_t(2));
    const auto& first = chooser.requests[0];
    QCOMPARE(first.directory.toStdString(), m_installation.root());
    QVERIFY(first.mode == FileChooser::Mode::Save);
    QCOMPARE(first.objectName, QStringLiteral("Flash: Project File Select"));
    QCOMPARE(first.caption, QStringLiteral("Flash: New Project File Selection"));
    QCOMPARE(first.filter, QStringLiteral("Flash Project Files (*.kvrproj);;Any file (*)"));
    const auto& second = chooser.requests[1];
    QCOMPARE(second.directory.toStdString(), other);
    QVERIFY(second.mode == FileChooser::Mode::Open);
    QCOMPARE(second.filter, QStringLiteral("Hex Files (*.hex);;Any file (*)"));
}

void FileDialogTest::cancellingKeepsOutputAndFolder() {
    FileChooserStub chooser;
    const std::string folder = m_installation.scratch();
    chooser.chooseNext({QString::fromStdString(folder + "a.hex")});
    // Empty lists make the next two choosers act as cancelled.
    chooser.chooseNext({});
    chooser.chooseNext({});
    std::string name;
    QVERIFY(FileDialog::getFileName(name, FileDialog::FILTER_HEX, true, nullptr, "n", "c"));
    name = "kept";
    // A cancelled getFileName returns false and leaves the caller's name unchanged.
    QVERIFY(!FileDialog::getFileName(name, FileDialog::FILTER_HEX, true, nullptr, "n", "c"));
    QCOMPARE(name, std::string("kept"));
    QStringList names{QStringLiteral("kept")};
    QVERIFY(!FileDialog::getFileNames(names, FileDialog::FILTER_HEX, nullptr, "n", "c"));
    QCOMPARE(names, QStringList{QStringLiteral("kept")});
    // Two cancels after a successful choice still leave the folder set by that choice, and the
    // last request started there.
    QCOMPARE(FileDialog::lastDirectory(), folder);
    QCOMPARE(chooser.requests.back().directory.toStdString(), folder);
}

// With files from two folders chosen in one OpenSeveral request, the remembered folder follows the
// first file, "/images/one/".
void FileDialogTest::severalFilesMoveTheFolderToTheFirst() {
    FileChooserStub chooser;
    const QStringList chosen{QStringLiteral("/images/one/a.hex"),
                             QStringLiteral("/images/two/b.hex")};
    chooser.chooseNext(chosen);
    QStringList names;
    QVERIFY(FileDialog::getFileNames(names, FileDialog::FILTER_HEX, nullptr, "Flash File Selection",
                                     "Select files to be programmed"));
    QCOMPARE(names, chosen);
    QVERIFY(chooser.requests[0].mode == FileChooser::Mode::OpenSeveral);
    QCOMPARE(FileDialog::lastDirectory(), std::string("/images/one/"));
}

QTEST_MAIN(FileDialogTest)
#include "FileDialogTest.moc"
