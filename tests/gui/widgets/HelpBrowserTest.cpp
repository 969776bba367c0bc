/*
 * Tests the HelpBrowser singleton and the WhatsThis helper against the installation prepared by
 * TestInstallation. A RecordingHelpViewer records each page requested and each page shown, so the
 * tests check which path under the bin folder's help directory a call resolves to. askWhatsThis
 * imitates a what's-this click by sending a QHelpEvent, and reports whether a handler accepted it.
 * Each test holds the shared browser through a ki::SingletonHandle for its scope, and the last
 * test shows that releasing it closes the help window.
 */
#include "gui/widgets/HelpBrowser.h"

#include "core/InstallDir.h"
#include "gui/widgets/Dialog.h"
#include "tests/gui/support/GuiTestSupport.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTextBrowser>
#include <QtTest>

namespace {

QString binFolder() {
    return QString::fromStdString(getInstallDir(Bin));
}

// What Qt sends a widget clicked in what's-this mode.
bool askWhatsThis(QWidget* widget) {
    // Point (1,1) lies inside the widget. The global position is mapped from it, as a real click
    // would supply.
    QHelpEvent event(QEvent::WhatsThis, QPoint(1, 1), widget->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

} // namespace

class HelpBrowserTest : public QObject {
    Q_OBJECT
    TestInstallation m_installation;

private slots:
    void mainHelpBeforeInitShowsNothing();
    void pagesResolveBelowTheHelpFolder();
    void helpIdsOpenTheHelpInsteadOfABubble();
    void dialogsOpenTheMainPageForChildrenWithoutTheirOwnEntry();
    void helpWindowShowsOurPages();
};

// Before init, showMainAppHelp still returns true: it requests "/" and shows nothing.
void HelpBrowserTest::mainHelpBeforeInitShowsNothing() {
    RecordingHelpViewer viewer;
    ki::SingletonHandle<HelpBrowser> help;
    QVERIFY(help->showMainAppHelp());
    QCOMPARE(viewer.requested, QStringList{QStringLiteral("/")});
    QVERIFY(viewer.shown.isEmpty());
}

void HelpBrowserTest::pagesResolveBelowTheHelpFolder() {
    RecordingHelpViewer viewer;
    ki::SingletonHandle<HelpBrowser> help;
    // After init with the help file name and the bin folder, relative pages resolve below
    // bin/help/.
    QVERIFY(help->init(nullptr, QString::fromLatin1(kHelpFileName), binFolder()));
    const QString helpDir = binFolder() + QStringLiteral("help/");

    QVERIFY(help->showMainAppHelp());
    QCOMPARE(viewer.shown.last(), helpDir + QStringLiteral("index.html"));
    QVERIFY(help->showPage(QStringLiteral("help/about.html")));
    QCOMPARE(viewer.shown.last(), helpDir + QStringLiteral("about.html"));
    // A page beside the help file, in the named window; the result tells whether it showed.
    QVERIFY(help->showPage(QStringLiteral("about.html"), QStringLiteral("main")));
    QCOMPARE(viewer.shown.last(), helpDir + QStringLiteral("about.html"));
    QVERIFY(!help->showPage(QStringLiteral("missing.html"), QStringLiteral("main")));
    QVERIFY(help->showPage(QStringLiteral("missing.html"))); // true whatever is shown
    // A popup id becomes a topic<id>.html request in the help folder, here topic1234.html.
    QVERIFY(help->showPopupPage(1234));
    QCOMPARE(viewer.requested.last(), helpDir + QStringLiteral("topic1234.html"));
}

void HelpBrowserTest::helpIdsOpenTheHelpInsteadOfABubble() {
    RecordingHelpViewer viewer;
    ki::SingletonHandle<HelpBrowser> help;
    help->init(nullptr, QString::fromLatin1(kHelpFileName), binFolder());

    QWidget parent;
    auto* bubble = new QLineEdit(&parent);
    // Plain text becomes the widget's what's-this bubble and requests no help page.
    WhatsThis* text = WhatsThis::add(bubble, QStringLiteral("The serial number's step."));
    QCOMPARE(bubble->whatsThis(), QStringLiteral("The serial number's step."));
    QCOMPARE(text->text(QPoint()), QStringLiteral("The serial number's step."));
    QVERIFY(viewer.requested.isEmpty());

    auto* mainId = new QLineEdit(&parent);
    // A help id replaces the bubble text with an empty string. Asking what's-this opens the main
    // page for the main id and topic<id>.html for any other id.
    WhatsThis* main = WhatsThis::addHelpId(mainId, kMainHelpId);
    QVERIFY(askWhatsThis(mainId));
    QCOMPARE(viewer.shown, QStringList{binFolder() + QStringLiteral("help/index.html")});
    QCOMPARE(main->text(QPoint()), QString());

    auto* contextId = new QLineEdit(&parent);
    WhatsThis::addHelpId(contextId, 42);
    QVERIFY(askWhatsThis(contextId));
    QCOMPARE(viewer.requested.last(), binFolder() + QStringLiteral("help/topic42.html"));

    QPointer<WhatsThis> gone = main;
    delete mainId;
    // The WhatsThis object goes away with its widget, as the null QPointer shows.
    QVERIFY(gone.isNull());
}

void HelpBrowserTest::dialogsOpenTheMainPageForChildrenWithoutTheirOwnEntry() {
    RecordingHelpViewer viewer;
    ki::SingletonHandle<HelpBrowser> help;
    help->init(nullptr, QString::fromLatin1(kHelpFileName), binFolder());
    Dialog dialog;
    auto* plain = new QLineEdit(&dialog);
    auto* described = new QLineEdit(&dialog);
    WhatsThis::add(described, QStringLiteral("Own text"));

    // In a Dialog, a child without its own entry opens the main help page, while a child with its
    // own text gets its bubble and no further request.
    QVERIFY(askWhatsThis(plain));
    QCOMPARE(viewer.shown, QStringList{binFolder() + QStringLiteral("help/index.html")});
    askWhatsThis(described); // its own bubble: no help page
    QCOMPARE(viewer.requested.size(), 1);
}

void HelpBrowserTest::helpWindowShowsOurPages() {
    QPointer<QTextBrowser> window;
    {
        ki::SingletonHandle<HelpBrowser> help;
        help->init(nullptr, QString::fromLatin1(kHelpFileName), binFolder());
        QVERIFY(help->showMainAppHelp());
        // The help window is found among top-level widgets by the object name "HelpWindow".
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("HelpWindow")) {
                window = qobject_cast<QTextBrowser*>(w);
            }
        }
        QVERIFY(window != nullptr);
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("VexaFlash Help"));
        QVERIFY(window->toPlainText().contains(QStringLiteral("Getting started")));
        QVERIFY(!help->showPage(QStringLiteral("missing.html"), QStringLiteral("main")));
    }
    // The last release closes every help window.
    QVERIFY(window.isNull());
}

QTEST_MAIN(HelpBrowserTest)
#include "HelpBrowserTest.moc"
