#pragma once

#include "core/Singleton.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

// The help id of the main help page.
inline constexpr int kMainHelpId = 99999;
// The main help page, below the help folder (the installation's bin folder).
inline constexpr char kHelpFileName[] = "help/index.html";

// Shows the help pages: our own HTML pages in the installation, in one help window.
class HelpViewer {
public:
    virtual ~HelpViewer() = default;
    // Shows the page file; false (nothing shown) when it is no readable page.
    virtual bool showFile(const QString& path) = 0;
    // Closes every help window.
    virtual void closeAll() = 0;
};

// The viewer in use: the one set for testing, else the program's help window.
HelpViewer& helpViewer();
// Null goes back to the program's help window.
void setHelpViewer(HelpViewer* viewer);

// The one front end through which every window asks for help.
class HelpBrowser : public QObject, public ki::SingletonBase<HelpBrowser> {
    Q_OBJECT
    friend class ki::SingletonBase<HelpBrowser>;

public:
    // Every request afterwards uses this help file below this folder; true.
    bool init(QWidget* owner, const QString& helpFileName, const QString& helpFolder);

    // The page a context id opens: "topic<id>.html" beside the main help page.
    QString contextPage(int helpID) const;

public slots:
    bool showMainAppHelp();
    // Opens the folder's page; true whatever is shown.
    bool showPage(const QString& page);
    // Opens a page beside the help file; `section` names the window, and we have one.
    // True when a page is shown.
    bool showPage(const QString& page, const QString& section);
    bool showPopupPage(int helpID);
    bool showPopupPage(const QWidget* pWidget, int helpID);

private:
    HelpBrowser();
    ~HelpBrowser() override;

    QString helpFileFolder() const;

    QPointer<QWidget> m_owner;
    QString m_helpFolder;
    QString m_helpFileName;
};

// What's-this help of one widget: a bubble text, or a help id that opens the help instead
// of a bubble. Deleted with its widget.
class WhatsThis : public QObject {
    Q_OBJECT
public:
    WhatsThis(QWidget* widget, const QString& text, int helpID);

    // The bubble text; for a help id the help is opened and the text is empty.
    QString text(const QPoint& point);

    static WhatsThis* add(QWidget* widget, const QString& text);
    static WhatsThis* addHelpId(QWidget* widget, int helpID);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_text;
    int m_helpID = 0;
    QWidget* m_widget = nullptr;
};
