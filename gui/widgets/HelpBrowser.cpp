/*
 * Routes every help request to one HelpViewer: the one set by setHelpViewer, or else a single
 * QTextBrowser window made on first use and reused for each page. HelpBrowser keeps the folder and
 * help file given to init and turns a page name or context id into a cleaned file path under them.
 * Every path is built from what init stores, so init has to be called before any request.
 * WhatsThis becomes a child of its widget. It either sets Qt's what's-this text or, for a help id,
 * catches the widget's what's-this events and opens the help through the HelpBrowser singleton.
 */
#include "gui/widgets/HelpBrowser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>

#include <atomic>

namespace {

// One help window for the program, made at the first request.
class HelpWindowViewer : public HelpViewer {
public:
    bool showFile(const QString& path) override {
        const QFileInfo info(path);
        // A missing or unreadable path, or a directory, opens no window at all.
        if (!info.isFile() || !info.isReadable()) {
            return false;
        }
        if (m_window == nullptr) {
            m_window = new QTextBrowser;
            m_window->setObjectName(QStringLiteral("HelpWindow"));
            // The window deletes itself when closed; the QPointer then reads null, and the next
            // request makes a new window.
            m_window->setAttribute(Qt::WA_DeleteOnClose);
            m_window->setOpenExternalLinks(true);
            m_window->resize(720, 560);
        }
        m_window->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
        // The title comes from the page loaded just above.
        m_window->setWindowTitle(m_window->documentTitle());
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
        return true;
    }

    // Deleting through the QPointer does nothing when the window has already closed itself.
    void closeAll() override { delete m_window.data(); }

private:
    QPointer<QTextBrowser> m_window;
};

std::atomic<HelpViewer*> g_viewer{nullptr};

} // namespace

HelpViewer& helpViewer() {
    if (HelpViewer* viewer = g_viewer.load()) {
        return *viewer;
    }
    static HelpWindowViewer window;
    return window;
}

void setHelpViewer(HelpViewer* viewer) {
    g_viewer.store(viewer);
}

HelpBrowser::HelpBrowser() = default;

// Closes the windows of whichever viewer is in use, including one installed for tests.
HelpBrowser::~HelpBrowser() {
    helpViewer().closeAll();
}

bool HelpBrowser::init(QWidget* owner, const QString& helpFileName, const QString& helpFolder) {
    m_owner = owner;
    m_helpFileName = helpFileName;
    m_helpFolder = helpFolder;
    return true;
}

QString HelpBrowser::helpFileFolder() const {
    // The folder that holds the help file itself: folder bin with file help/index.html gives
    // bin/help.
    return QFileInfo(m_helpFolder + QLatin1Char('/') + m_helpFileName).path();
}

QString HelpBrowser::contextPage(int helpID) const {
    // cleanPath removes "." parts and doubled separators. With the folder above, id 42 gives
    // bin/help/topic42.html.
    return QDir::cleanPath(helpFileFolder() + QStringLiteral("/topic%1.html").arg(helpID));
}

bool HelpBrowser::showMainAppHelp() {
    return showPage(m_helpFileName);
}

bool HelpBrowser::showPage(const QString& page) {
    // The viewer's answer is dropped here; only the two-argument form passes it on.
    helpViewer().showFile(QDir::cleanPath(m_helpFolder + QLatin1Char('/') + page));
    return true;
}

bool HelpBrowser::showPage(const QString& page, const QString&) {
    return helpViewer().showFile(QDir::cleanPath(helpFileFolder() + QLatin1Char('/') + page));
}

bool HelpBrowser::showPopupPage(int helpID) {
    helpViewer().showFile(contextPage(helpID));
    return true;
}

bool HelpBrowser::showPopupPage(const QWidget*, int helpID) {
    return showPopupPage(helpID);
}

WhatsThis::WhatsThis(QWidget* widget, const QString& text, int helpID)
    : QObject(widget), m_text(text), m_helpID(helpID), m_widget(widget) {
    if (widget == nullptr) {
        return;
    }
    // For a positive help id, Qt's own what's-this text stays unset, so no bubble appears and the
    // event filter answers instead.
    if (helpID <= 0) {
        widget->setWhatsThis(text);
    }
    widget->installEventFilter(this);
}

QString WhatsThis::text(const QPoint&) {
    if (m_helpID <= 0) {
        return m_text;
    }
    ki::SingletonHandle<HelpBrowser> help;
    if (m_helpID == kMainHelpId) {
        help->showMainAppHelp();
    } else {
        help->showPopupPage(m_helpID);
    }
    return QString();
}

// The widget's own what's-this text shows as Qt's bubble. A help id answers the request
// for the widget and for every child without an entry of its own, whose requests Qt
// passes up to it.
bool WhatsThis::eventFilter(QObject* watched, QEvent* event) {
    // Events for other objects, and every event when there is no help id, pass on unchanged.
    if (m_helpID <= 0 || watched != m_widget) {
        return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::QueryWhatsThis) {
        // Accepting QueryWhatsThis tells Qt the widget has help, so what's-this mode offers it
        // even without any text.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::WhatsThis) {
        text(static_cast<QHelpEvent*>(event)->pos());
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

WhatsThis* WhatsThis::add(QWidget* widget, const QString& text) {
    return new WhatsThis(widget, text, 0);
}

WhatsThis* WhatsThis::addHelpId(QWidget* widget, int helpID) {
    return new WhatsThis(widget, QString(), helpID);
}
