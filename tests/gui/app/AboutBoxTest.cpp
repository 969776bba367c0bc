/*
 * Checks the about box against a temporary installation. A data-driven case writes a version file
 * into a folder of its own and compares the components table built from that folder with fixed
 * HTML, row by row. A second case builds the dialog itself and checks its titles, its read-only
 * components view, its icon and its Close button. The installation member lives as long as the
 * test object and supplies the scratch folder and the version file that both cases rely on.
 */
#include "gui/app/AboutBox.h"

#include "gui/widgets/Label.h"
#include "target/TargetDescription.h"
#include "tests/gui/support/GuiTestSupport.h"

#include <QFile>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

// Declared so a QTest data column can hold a std::string and QFETCH can read it back.
Q_DECLARE_METATYPE(std::string)

class AboutBoxTest : public QObject {
    Q_OBJECT
    TestInstallation m_installation;

private slots:
    void componentsTableFromTheVersionFile_data();
    void componentsTableFromTheVersionFile();
    void boxShowsTitleCaptionAndInstalledVersion();
};

void AboutBoxTest::componentsTableFromTheVersionFile_data() {
    QTest::addColumn<QString>("file"); // empty: no version file
    QTest::addColumn<std::string>("firstRow");
    // Every expected first row starts with this caption; only the cell that follows it depends on
    // the file, and when no version number is given that cell is left out.
    const std::string caption = "<tr><td>Plexo Flash Programmer : Installation  </td>";
    QTest::newRow("version and build") << "[Version Info]\nversion_number=5.0.0\nbuild_number=123\n"
                                       << caption + "<td>5.0.0    (Build 123)</td></tr>\n";
    QTest::newRow("version only") << "[Version Info]\nversion_number=5.0.0\n"
                                  << caption + "<td>5.0.0</td></tr>\n";
    // A build number without a version adds nothing, so "build only" expects the same bare row as
    // "no file".
    QTest::newRow("build only") << "[Version Info]\nbuild_number=123\n" << caption + "</td></tr>\n";
    QTest::newRow("no file") << "" << caption + "</td></tr>\n";
    // Angle brackets in the version come back escaped as &lt; and &gt;, so the value shows as text
    // rather than as markup.
    QTest::newRow("markup in the version") << "[Version Info]\nversion_number=<b>1</b>\n"
                                           << caption + "<td>&lt;b&gt;1&lt;/b&gt;</td></tr>\n";
}

void AboutBoxTest::componentsTableFromTheVersionFile() {
    QFETCH(QString, file);
    QFETCH(std::string, firstRow);
    // Each row writes into a subfolder named by its data tag, so a version file written for one
    // row is never seen by the "no file" row.
    const std::string folder = m_installation.scratch() + QTest::currentDataTag() + "/";
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    if (!file.isEmpty()) {
        QFile version(QString::fromStdString(folder + "Vexa2Flash.version"));
        QVERIFY(version.open(QIODevice::WriteOnly));
        version.write(file.toUtf8());
    }
    const std::string table = AboutBox::componentsTable(folder);
    // The software-build row and the closing tag are the same in every row; only the first row
    // changes with the file.
    QCOMPARE(table, "<table>" + firstRow +
                        "<tr><td>Plexo Flash Programmer : Software Build</td><td>05071401</td>\n"
                        "</table>");
}

void AboutBoxTest::boxShowsTitleCaptionAndInstalledVersion() {
    AboutBox box(nullptr, "About Korvane Plexo Flash Programmer", true);
    const QString target = QString::fromStdString(TargetDescription::displayTarget());
    // The window title and the title label both end with this target name, so an empty name would
    // make both comparisons pass without testing anything.
    QVERIFY(!target.isEmpty());
    QCOMPARE(box.windowTitle(), QStringLiteral("Korvane Plexo Flash Programmer: ") + target);
    QCOMPARE(box.titleLabel()->text(),
             QStringLiteral("Korvane Plexo Flash Programmer : ") + target);
    QVERIFY(box.componentsView()->isReadOnly());
    // The installation's own version file; rich text shows the blanks as one.
    QVERIFY(box.componentsView()->toPlainText().contains(QStringLiteral("2.0.0 (Build 1)")));
    QVERIFY(box.componentsView()->minimumWidth() >= 460);
    bool iconShown = false;
    // Any label carrying a pixmap counts as the icon.
    for (QLabel* label : box.findChildren<QLabel*>()) {
        iconShown = iconShown || !label->pixmap().isNull();
    }
    QVERIFY(iconShown);

    box.display(false);
    box.show();
    QPushButton* close = nullptr;
    // The button is picked out by its visible text, so a renamed button fails the check below.
    for (QPushButton* button : box.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Close")) {
            close = button;
        }
    }
    QVERIFY(close != nullptr);
    // Clicking Close has to both hide the box and set its closed flag.
    close->click();
    QVERIFY(!box.isVisible());
    QVERIFY(box.isClosed());
}

QTEST_MAIN(AboutBoxTest)
#include "AboutBoxTest.moc"
