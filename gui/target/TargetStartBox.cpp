/*
 * Shows a read-only HTML table of one target's settings. The constructor builds the view and then
 * calls the argument-less updateWindow, which goes through showCurrentTarget to
 * updateWindow(TargetComm*). updateTarget reaches the same overload with a target looked up by
 * name in the authoring registry. summaryText is static and reads each value through setting, so
 * it needs only a TargetComm.
 */
#include "gui/target/TargetStartBox.h"

#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "gui/target/TargetAuthoring.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Messages.h"

#include <QTextEdit>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

namespace {

// The value starts empty and is whatever getString leaves in it; the empty section default serves
// the keys that are read without one.
std::string setting(TargetComm& target, const char* key, const char* section = "") {
    std::string value;
    target.getString(value, key, section);
    return value;
}

// Every value is the user's text: escaped, so "a<b" shows as typed.
QString cell(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped();
}

} // namespace

TargetStartBox::TargetStartBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ToolBox(parent, name, f) {
    if (createWidgets()) {
        // With no current target the view stays empty and the false that comes back goes unused.
        updateWindow();
    } else {
        showLowMemoryMessage();
    }
}

bool TargetStartBox::createWidgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(setTitle("<b>" + tr("Target Details").toStdString() + "</b>"));
    m_view = new QTextEdit(this);
    m_view->setReadOnly(true);
    layout->addWidget(m_view);
    return true;
}

bool TargetStartBox::showCurrentTarget() {
    std::shared_ptr<TargetComm> target = currentTarget();
    if (!target) {
        return false;
    }
    return updateWindow(target.get());
}

bool TargetStartBox::updateWindow(TargetComm* target) {
    if (target == nullptr) {
        return false;
    }
    m_view->clear();
    m_view->setHtml(summaryText(*target));
    return true;
}

void TargetStartBox::updateTarget(const std::string& name) {
    ITargetAuthoring* authoring = targetAuthoring();
    // Without authoring, a registry or a target of that name, the view keeps what it showed
    // before.
    TargetCommRegistry* registry = authoring ? authoring->targetRegistry() : nullptr;
    if (registry == nullptr) {
        return;
    }
    if (std::shared_ptr<TargetComm> target = registry->getTarget(name)) {
        updateWindow(target.get());
    }
}

QString TargetStartBox::summaryText(TargetComm& target) {
    QString text = "<b>Target Information</b>\n\n<table>";
    // Each literal carries the row's opening tags and label and is appended unescaped; only the
    // value goes through cell, except the clock and port numbers the code formats itself.
    const auto row = [&text](const char* literal, const QString& value) {
        text += QString(literal) + value + "</td></tr>\n";
    };
    row("<tr><td>Name of Target:</td><td>", cell(setting(target, "TargetName")));
    row("<tr><td>Cpu Family:</td><td>", cell(setting(target, "CpuFamily")));
    row("<tr><td>Cpu Name:</td><td>", cell(setting(target, "Cpu")));
    const std::string frequency = setting(target, "Frequency", "TargetClock");
    if (!frequency.empty()) {
        char mhz[64];
        // The setting is in Hz: "8000000" gives 8.0 and shows "8.00000"; text that strtod cannot
        // read counts as 0.
        std::snprintf(mhz, sizeof mhz, "%2.5f",
                      std::strtod(frequency.c_str(), nullptr) / 1000000.0);
        row("<tr><td>Clock Frequency (MHz):</td><td>", mhz);
    }
    row("<tr><td>Communication Type:</td><td>",
        cell(setting(target, "CommType", "TargetInterface")));
    const std::string baud = setting(target, "Baud", "TargetInterface");
    // The port row is added only when a baud rate is set.
    if (!baud.empty()) {
        row("<tr><td>Baud Rate:</td><td>", cell(baud));
        // A serial target without a port shows the bare "Com": there is no number to show.
        const std::string port = setting(target, "Port", "TargetInterface");
        const QString number =
            port.empty() ? QString() : QString::number(std::strtol(port.c_str(), nullptr, 16));
        row("<tr><td>Serial Port:</td><td>Com", number);
    }
    const std::string serial = setting(target, "SerialNumber", "TargetInterface");
    if (!serial.empty()) {
        row("<tr><td>Serial Number:</td><td>", cell(serial));
    }
    return text + "</table>";
}
