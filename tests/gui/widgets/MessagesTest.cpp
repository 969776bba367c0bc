/*
 * Tests the message functions showMessage, logMessage, showLowMemoryMessage and askYesNo. Each
 * test constructs a ScriptedMessagePresenter and/or RecordingMessageLog first, and checks the
 * boxes, questions and log lines they capture. One test instead lets a real QMessageBox appear and
 * answers it through ModalDriver. The level sets both the log prefix and whether a box, with which
 * icon and caption, appears.
 */
#include "gui/widgets/Messages.h"

#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/support/ModalDriver.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QtTest>

using Icon = MessagePresenter::Icon;
// Needed so std::string can be a QTest data column.
Q_DECLARE_METATYPE(std::string)

class MessagesTest : public QObject {
    Q_OBJECT
    TestInstallation m_installation;

private slots:
    void levelsGiveTheirLineAndBox_data();
    void levelsGiveTheirLineAndBox();
    void quittingDropsLinesButStillShowsTheBox();
    void lowMemoryMessageIsAnErrorBox();
    void realBoxesCarryTheCaptionAndTextWithoutPrefix_data();
    void realBoxesCarryTheCaptionAndTextWithoutPrefix();
    void askYesNoIsTrueOnlyForYes_data();
    void askYesNoIsTrueOnlyForYes();
};

// Levels 0, 1 and 2 give INFO, WARNING and ERROR lines with matching boxes. Level 3 logs the bare
// text without a box, and 4 does nothing. Level 7 and negative levels are treated as debug with an
// Information box. A newline is appended unless the text already ends in "\n" or "\r\n", which are
// kept as they are, and empty info text still logs "[INFO] \n".
void MessagesTest::levelsGiveTheirLineAndBox_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("line"); // empty: no line
    QTest::addColumn<int>("icon");         // -1: no box
    QTest::addColumn<QString>("caption");

    const int info = static_cast<int>(Icon::Information);
    QTest::newRow("info") << 0 << std::string("done") << std::string("[INFO] done\n") << info
                          << "Information";
    QTest::newRow("warning") << 1 << std::string("careful") << std::string("[WARNING] careful\n")
                             << static_cast<int>(Icon::Warning) << "Warning";
    QTest::newRow("error") << 2 << std::string("failed") << std::string("[ERROR] failed\n")
                           << static_cast<int>(Icon::Critical) << "Error";
    QTest::newRow("status line only")
        << 3 << std::string("plain") << std::string("plain\n") << -1 << "";
    QTest::newRow("silent") << 4 << std::string("nothing") << std::string() << -1 << "";
    QTest::newRow("debug 7") << 7 << std::string("note") << std::string("[DEBUG] note\n") << info
                             << "Information";
    QTest::newRow("negative is debug")
        << -1 << std::string("note") << std::string("[DEBUG] note\n") << info << "Information";
    QTest::newRow("ends in line feed")
        << 0 << std::string("a\n") << std::string("[INFO] a\n") << info << "Information";
    QTest::newRow("ends in CR LF") << 2 << std::string("a\r\n") << std::string("[ERROR] a\r\n")
                                   << static_cast<int>(Icon::Critical) << "Error";
    QTest::newRow("empty info") << 0 << std::string() << std::string("[INFO] \n") << info
                                << "Information";
}

void MessagesTest::levelsGiveTheirLineAndBox() {
    QFETCH(int, level);
    QFETCH(std::string, text);
    QFETCH(std::string, line);
    QFETCH(int, icon);
    QFETCH(QString, caption);

    ScriptedMessagePresenter presenter;
    RecordingMessageLog log;
    showMessage(text, level);

    // An empty line column means no log line is expected at all.
    const std::vector<std::string> expectedLines =
        line.empty() ? std::vector<std::string>{} : std::vector<std::string>{line};
    QCOMPARE(log.lines, expectedLines);
    if (icon < 0) {
        QVERIFY(presenter.boxes.empty());
        return;
    }
    QCOMPARE(presenter.boxes.size(), std::size_t(1));
    QCOMPARE(static_cast<int>(presenter.boxes[0].icon), icon);
    QCOMPARE(presenter.boxes[0].caption, caption);
    QCOMPARE(presenter.boxes[0].text, QString::fromStdString(text));

    // logMessage writes the same line and shows nothing.
    log.lines.clear();
    logMessage(text, level);
    QCOMPARE(log.lines, expectedLines);
    QCOMPARE(presenter.boxes.size(), std::size_t(1));
}

// Once the log is quitting, no lines are written at either level, yet the warning box from
// showMessage is still shown.
void MessagesTest::quittingDropsLinesButStillShowsTheBox() {
    ScriptedMessagePresenter presenter;
    RecordingMessageLog log;
    log.quitting = true;
    showMessage("bye", Warning);
    logMessage("bye", Error);
    QVERIFY(log.lines.empty());
    QCOMPARE(presenter.boxes.size(), std::size_t(1));
}

// The low-memory message is logged at error level with its CR LF line breaks intact and shown in
// an Error box carrying the same text.
void MessagesTest::lowMemoryMessageIsAnErrorBox() {
    ScriptedMessagePresenter presenter;
    RecordingMessageLog log;
    showLowMemoryMessage();
    const std::string text = "ERROR: Could not allocate data required\r\nVery Low on System "
                             "Memory\r\nPlease close this application and free up some system "
                             "memory";
    QCOMPARE(log.lines, std::vector<std::string>{"[ERROR] " + text + "\n"});
    QCOMPARE(presenter.boxes.size(), std::size_t(1));
    QCOMPARE(presenter.boxes[0].caption, QStringLiteral("Error"));
    QCOMPARE(presenter.boxes[0].text, QString::fromStdString(text));
}

void MessagesTest::realBoxesCarryTheCaptionAndTextWithoutPrefix_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("icon");
    QTest::newRow("info") << 0 << "Information" << static_cast<int>(QMessageBox::Information);
    QTest::newRow("warning") << 1 << "Warning" << static_cast<int>(QMessageBox::Warning);
    QTest::newRow("error") << 2 << "Error" << static_cast<int>(QMessageBox::Critical);
    QTest::newRow("debug") << 5 << "Information" << static_cast<int>(QMessageBox::Information);
}

// The driver callback checks the modal box directly: it has no parent, its icon matches the level,
// and it has exactly one button, which is clicked to close it. driver.seen records the box as
// "caption: text", so the level prefix must not appear in the box text.
void MessagesTest::realBoxesCarryTheCaptionAndTextWithoutPrefix() {
    QFETCH(int, level);
    QFETCH(QString, caption);
    QFETCH(int, icon);

    RecordingMessageLog log;
    ModalDriver driver;
    int shownIcon = -1;
    QStringList buttons;
    driver.act([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box != nullptr);
        QCOMPARE(box->parentWidget(), nullptr);
        shownIcon = static_cast<int>(box->icon());
        for (QAbstractButton* b : box->buttons()) {
            buttons << b->text();
        }
        box->button(QMessageBox::Ok)->click();
    });
    showMessage("the text", level);
    QVERIFY(!driver.timedOut());
    QCOMPARE(driver.seen, QStringList{caption + QStringLiteral(": the text")});
    QCOMPARE(shownIcon, icon);
    QCOMPARE(buttons.size(), 1);
}

// An answer of -1 scripts nothing, so the box is escaped; since the escape button is No, askYesNo
// returns false.
void MessagesTest::askYesNoIsTrueOnlyForYes_data() {
    QTest::addColumn<int>("answer"); // -1: none scripted, the box is escaped
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << static_cast<int>(MessagePresenter::Button::Yes) << true;
    QTest::newRow("no") << static_cast<int>(MessagePresenter::Button::No) << false;
    QTest::newRow("escape") << -1 << false;
}

// Each run must ask exactly one question with Yes and No buttons, Yes as the default and No as the
// escape button.
void MessagesTest::askYesNoIsTrueOnlyForYes() {
    using Button = MessagePresenter::Button;
    QFETCH(int, answer);
    QFETCH(bool, yes);

    ScriptedMessagePresenter presenter;
    if (answer >= 0) {
        presenter.answerNext(static_cast<Button>(answer));
    }
    QCOMPARE(askYesNo("Replace it?"), yes);
    QCOMPARE(presenter.questions.size(), std::size_t(1));
    const ScriptedMessagePresenter::Question& question = presenter.questions[0];
    QCOMPARE(question.caption, QStringLiteral("Question"));
    QCOMPARE(question.text, QStringLiteral("Replace it?"));
    QCOMPARE(question.buttons, (std::vector<Button>{Button::Yes, Button::No}));
    QCOMPARE(question.defaultButton, Button::Yes);
    QCOMPARE(question.escapeButton, Button::No);
}

QTEST_MAIN(MessagesTest)
#include "MessagesTest.moc"
