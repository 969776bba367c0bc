/*
 * Tests the summary pane, which shows a target's settings as a read-only rich-text document with
 * tables, and the details dialog built on it. Each test writes its target files first, then
 * startAuthoring makes the fake controller, and scanTargets with setDefaultTarget picks the target
 * shown. shownRows reads the tables back as text lines, so the checks compare what the user sees
 * rather than the markup. cleanup drops the controller before the fixture.
 */
#include "gui/target/TargetStartBox.h"

#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "gui/target/TargetDetailsDialog.h"
#include "tests/gui/support/TargetFiles.h"
#include "tests/gui/target/FakeTargetAuthoring.h"
#include "tests/gui/target/TargetPaneFixture.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextTable>
#include <QtTest>

#include <memory>

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// The summary as the user reads it: one "label value" line per table row.
QStringList shownRows(const TargetStartBox& pane) {
    QStringList rows;
    QTextDocument* document = pane.view()->document();
    // Only child frames that are tables are read, and the rows of all tables are joined in
    // document order.
    for (QTextFrame* frame : document->rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (table == nullptr)
            continue;
        for (int row = 0; row < table->rows(); ++row) {
            const auto text = [&](int column) {
                QTextTableCell cell = table->cellAt(row, column);
                QTextCursor cursor = cell.firstCursorPosition();
                // Anchors at the cell's first position and moves to its last, which selects the
                // whole cell text.
                cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
                return cursor.selectedText();
            };
            // Column 0 is the label, which carries its own colon, and column 1 is the value.
            rows << text(0) + " " + text(1);
        }
    }
    return rows;
}

} // namespace

class TargetStartBoxTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_f = std::make_unique<TargetPaneFixture>(); }
    void cleanup() {
        m_authoring.reset();
        m_f.reset();
    }

    void showsTheTargetsSettings_data() {
        QTest::addColumn<Settings>("interface");
        QTest::addColumn<QString>("frequency"); // null: no frequency key
        QTest::addColumn<QStringList>("rows");

        const QStringList head{"Name of Target: T", "Cpu Family: kJ4", "Cpu Name: J4M16"};
        // Frequency is stored in Hz and shown in MHz with five decimals: 20000000 gives 20.00000
        // and 5529600 gives 5.52960. 0 still shows a row, while an empty or absent frequency drops
        // it.
        QTest::newRow("USB") << Settings{{"CommType", "USB"}, {"SerialNumber", "KV0042"}}
                             << "20000000"
                             << head + QStringList{"Clock Frequency (MHz): 20.00000",
                                                   "Communication Type: USB",
                                                   "Serial Number: KV0042"};
        // Lowercase baud and port keys are read as well as Baud and Port. The port value a is read
        // as hexadecimal 10, giving Com10.
        QTest::newRow("serial, port read as hexadecimal")
            << Settings{{"CommType", "Serial"}, {"baud", "57600"}, {"port", "a"}} << "0"
            << head + QStringList{"Clock Frequency (MHz): 0.00000", "Communication Type: Serial",
                                  "Baud Rate: 57600", "Serial Port: Com10"};
        QTest::newRow("empty frequency leaves the clock out")
            << Settings{{"CommType", "Serial"}, {"Baud", "9600"}, {"Port", "1"}} << ""
            << head + QStringList{"Communication Type: Serial", "Baud Rate: 9600",
                                  "Serial Port: Com1"};
        // Without a port, the row still appears with nothing after Com.
        QTest::newRow("baud without port")
            << Settings{{"CommType", "Serial"}, {"Baud", "9600"}} << QString()
            << head +
                   QStringList{"Communication Type: Serial", "Baud Rate: 9600", "Serial Port: Com"};
        QTest::newRow("fractional MHz")
            << Settings{{"CommType", "TCPIP"}} << "5529600"
            << head + QStringList{"Clock Frequency (MHz): 5.52960", "Communication Type: TCPIP"};
    }
    void showsTheTargetsSettings() {
        QFETCH(Settings, interface);
        QFETCH(QString, frequency);
        QFETCH(QStringList, rows);
        Settings clock;
        // A null QString means no frequency key at all, while an empty one writes the key with an
        // empty value. Row "empty frequency" relies on that difference.
        if (!frequency.isNull())
            clock.emplace_back("frequency", frequency.toStdString());
        writeTargetFile(m_f->install.root(), "T",
                        {{"TargetName", "T"}, {"cpuFamily", "kJ4"}, {"cpu", "J4M16"}}, interface,
                        clock);
        // The controller must be made after writeTargetFile, and scanTargets then picks up T.
        TargetCommRegistry& registry = startAuthoring();
        registry.scanTargets();
        QVERIFY(registry.setDefaultTarget("T"));

        TargetStartBox pane;
        QCOMPARE(pane.titleLabel()->text(), QString("<b>Target Details</b>"));
        QVERIFY(pane.view()->isReadOnly());
        QVERIFY(pane.view()->toPlainText().startsWith("Target Information"));
        QCOMPARE(shownRows(pane), rows);
    }

    void userTextShowsLiterally() {
        TargetCommRegistry& registry = startAuthoring();
        registry.scanTargets();
        std::shared_ptr<TargetComm> target = registry.getTarget("J4M64_Serial");
        QVERIFY(target);
        // Markup-like text in the name and the interface must appear character for character in
        // the rows, not be taken as formatting.
        QVERIFY(target->setString("a<b", "TargetName"));
        QVERIFY(target->setString("<i>x</i>", "CommType", "TargetInterface"));

        TargetStartBox pane;
        QVERIFY(pane.updateWindow(target.get()));
        const QStringList rows = shownRows(pane);
        QVERIFY(rows.contains("Name of Target: a<b"));
        QVERIFY(rows.contains("Communication Type: <i>x</i>"));
    }

    void followsTheControllersTargetBroadcasts() {
        TargetCommRegistry& registry = startAuthoring();
        registry.scanTargets();
        // An empty name leaves no current target.
        QVERIFY(registry.setDefaultTarget(""));
        TargetStartBox pane;
        // No current target: nothing to show, and the view stays as it was.
        QVERIFY(!pane.showCurrentTarget());
        QVERIFY(pane.view()->toPlainText().isEmpty());
        QVERIFY(!pane.updateWindow(nullptr));

        // The broadcast names a target that is not the current one.
        m_f->host.updateTarget("J4M16_USB");
        QVERIFY(shownRows(pane).contains("Name of Target: J4M16_USB"));
        m_f->host.updateTarget("no such target");
        QVERIFY(shownRows(pane).contains("Name of Target: J4M16_USB"));
    }

    void theDetailsWindowShowsTheNamedTarget() {
        TargetCommRegistry& registry = startAuthoring();
        registry.scanTargets();
        QVERIFY(registry.setDefaultTarget("J4M64_Serial"));
        TargetDetailsDialog dialog;
        // The dialog shows the named target even though another one is current, and it hides the
        // pane's title label.
        dialog.setTarget("J40B32_TCPIP");
        QCOMPARE(dialog.windowTitle(), QString("Details for Target J40B32_TCPIP"));
        QVERIFY(!dialog.summary()->titleLabel()->isVisibleTo(&dialog));
        QVERIFY(shownRows(*dialog.summary()).contains("Name of Target: J40B32_TCPIP"));
    }

private:
    // The target side of the controller, made once the test's target files are written; the
    // panes find the targets through it.
    TargetCommRegistry& startAuthoring() {
        // Replaces any earlier controller. The returned reference lives in m_authoring until the
        // next call or cleanup.
        m_authoring = std::make_unique<FakeTargetAuthoring>();
        return m_authoring->registry;
    }

    std::unique_ptr<TargetPaneFixture> m_f;
    std::unique_ptr<FakeTargetAuthoring> m_authoring;
};

QTEST_MAIN(TargetStartBoxTest)
#include "TargetStartBoxTest.moc"
