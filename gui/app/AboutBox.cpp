/*
 * Builds the About dialog: an icon, the title with the display target and a close button on top, a
 * read-only rich-text view of the installed components in the middle, and a notice below. The
 * components table is rebuilt from the version file in the installation's bin folder each time
 * updateWindow runs, which the constructor calls once.
 */
#include "gui/app/AboutBox.h"

#include "core/InstallDir.h"
#include "core/shared/IniFile.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Layouts.h"
#include "gui/widgets/Resources.h"
#include "target/TargetDescription.h"

#include <QPixmap>
#include <QPushButton>
#include <QTextEdit>

namespace {

// The version file is an INI file; its version and build numbers sit under this section and these
// keys.
const char* const kVersionFile = "Vexa2Flash.version";
const char* const kVersionSection = "Version Info";
const char* const kVersionKey = "version_number";
const char* const kBuildKey = "build_number";
const char* const kSoftwareBuild = "05071401";

QString displayTarget() {
    return QString::fromStdString(TargetDescription::displayTarget());
}

} // namespace

AboutBox::AboutBox(QWidget* parent, const char* name, bool modal, Qt::WindowFlags f)
    : Dialog(parent, name, modal, f) {
    auto* top = new HBoxLayout(3);
    auto* middle = new VBoxLayout(3);
    auto* bottom = new HBoxLayout(3);
    auto* layout = new VBoxLayout(this, 11, 3);

    initGuiResources();
    auto* icon = new Label(QString(), this);
    icon->setPixmap(QPixmap(QStringLiteral(":/Mainframe.ico")));
    // The target text is escaped in case the label renders it as rich text.
    m_titleLabel =
        new Label(tr("Korvane Plexo Flash Programmer : ") + displayTarget().toHtmlEscaped(), this);
    auto* close = new QPushButton(tr("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    top->addWidget(icon);
    top->addWidget(m_titleLabel);
    top->addStretch(1);
    top->addWidget(close);

    m_componentsView = new QTextEdit(this);
    m_componentsView->setReadOnly(true);
    m_componentsView->setMinimumWidth(460);
    auto* componentsLabel = new Label(tr("Installed Components:"), this, m_componentsView);
    middle->addWidget(componentsLabel);
    middle->addWidget(m_componentsView);

    auto* notice = new Label(tr("Copyright (c) Korvane. All rights reserved."), this);
    bottom->addStretch(1);
    bottom->addWidget(notice);

    layout->addLayout(top);
    layout->addLayout(middle);
    layout->addLayout(bottom);
    updateWindow();
}

// Missing keys read as empty strings. The build number is shown only beside a version, and both
// are HTML-escaped because the result is set as HTML; the software build row comes from the
// constant above.
std::string AboutBox::componentsTable(const std::string& binFolder) {
    const IniFile file(binFolder, kVersionFile);
    std::string version;
    std::string build;
    file.getString(kVersionSection, kVersionKey, "", version);
    file.getString(kVersionSection, kBuildKey, "", build);

    std::string text = "<table><tr><td>Plexo Flash Programmer : Installation  </td>";
    if (!version.empty()) {
        text += "<td>" + QString::fromStdString(version).toHtmlEscaped().toStdString();
        if (!build.empty()) {
            text +=
                "    (Build " + QString::fromStdString(build).toHtmlEscaped().toStdString() + ")";
        }
    }
    text += "</td></tr>\n";
    text += std::string("<tr><td>Plexo Flash Programmer : Software Build</td><td>") +
            kSoftwareBuild + "</td>\n";
    text += "</table>";
    return text;
}

bool AboutBox::updateWindow() {
    // The window title takes the target unescaped, since titles are plain text.
    setWindowTitle(tr("Korvane Plexo Flash Programmer: ") + displayTarget());
    m_componentsView->setHtml(QString::fromStdString(componentsTable(getInstallDir(Bin))));
    return true;
}
