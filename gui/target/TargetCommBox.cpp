/*
 * Builds the communications pane of a target and its connection pages, and moves their settings
 * between the widgets and either the new-target document or the current target. TargetCommBox
 * stacks the pages under a type selector; picking a page outside the new-target wizard asks the
 * authoring controller to switch the target's connection type, and a refusal reloads the stored
 * type. Each page's loadWindow resolves its source through commSource, reads keys under the
 * "targetInterface" section and fills its widgets; updateTargetData resolves the source again and
 * writes the entries back. The alternate-clock key is read by all three pages and stored inverted,
 * so a checked box means 0.
 */
#include "gui/target/TargetCommBox.h"

#include "driverif/TargetComm.h"
#include "driverif/TargetTemplate.h"
#include "gui/target/TargetAuthoring.h"
#include "gui/widgets/EditionSwitch.h"
#include "gui/widgets/Messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Section under which every connection key is read and written, both in the new-target document
// and in the current target.
const char* const kSection = "targetInterface";
const char* const kAlternateClockKey = "QMVHIntUpper";
// Stored when the baud box is empty, for instance when the source had neither baud options nor a
// stored baud.
const char* const kDefaultBaud = "57600";
// A damaged port count must not fill the box for minutes.
const unsigned int kMaxPorts = 256;

// Where the pages read and write: the document of the target being created, under its
// family, or the current target.
struct CommSource {
    // Set only while a new target is being created; family is then filled too and target stays
    // null.
    TargetTemplate* description = nullptr;
    std::string family;
    // Set only when no new target is in progress, and still null when there is no current target.
    std::shared_ptr<TargetComm> target;

    bool found() const { return description != nullptr || target != nullptr; }
};

// Chooses the source from the authoring controller's state. It returns an empty source, for which
// found() is false, when there is no controller or when the chosen description or target is null.
// The CPU name is fetched together with the family but not used.
CommSource commSource() {
    CommSource source;
    ITargetAuthoring* authoring = targetAuthoring();
    if (authoring == nullptr)
        return source;
    if (authoring->isNewTargetInProgress()) {
        source.description = authoring->getNewTargetDescription();
        std::string cpu;
        authoring->getNewTargetCpu(source.family, cpu);
    } else {
        source.target = currentTarget();
    }
    return source;
}

// Precondition: source.found(), since without a description it reads through target. Returns
// whether the key exists, which the pages use to show or hide the alternate-clock box.
bool readAlternateClock(CommSource& source, unsigned int& value) {
    if (source.description)
        return source.description->getUInt(value, kAlternateClockKey, source.family.c_str(),
                                           kSection);
    return source.target->getUInt(value, kAlternateClockKey, kSection);
}

void writeAlternateClock(CommSource& source, bool checked) {
    // Inverted sense: a checked box stores 0 and an unchecked one 1, matching the loaders, which
    // check the box only when the read value is 0.
    const unsigned int value = checked ? 0 : 1;
    if (source.description)
        source.description->setInt(value, kAlternateClockKey, source.family.c_str(), kSection);
    else
        source.target->setInt(static_cast<int>(value), kAlternateClockKey, kSection);
}

// An untitled frame with a two-column grid on a page, followed by a stretch.
QGridLayout* pageGrid(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // The grid belongs to this frame, so callers parent their widgets to grid->parentWidget().
    auto* frame = new QGroupBox(page);
    auto* grid = new QGridLayout(frame);
    grid->setSpacing(3);
    layout->addWidget(frame);
    layout->addStretch();
    return grid;
}

QComboBox* addComboRow(QGridLayout* grid, int row, const QString& label) {
    auto* box = new QComboBox(grid->parentWidget());
    box->setEditable(false);
    grid->addWidget(new RightLabel(label, grid->parentWidget(), box), row, 0);
    grid->addWidget(box, row, 1);
    return box;
}

// Makes the entry equal to text current; without one the current entry takes the text, so a
// stored value outside the choices is still shown and stored back.
void selectOrShow(QComboBox* box, const QString& text) {
    // Example: ports COM1 to COM4 with stored port 9. No entry matches and COM1 is current after
    // filling, so COM1 is renamed COM9 and saving stores 9 again. An empty box with empty text is
    // left empty.
    const int found = box->findText(text, Qt::MatchExactly);
    if (found >= 0) {
        box->setCurrentIndex(found);
    } else if (box->currentIndex() >= 0) {
        box->setItemText(box->currentIndex(), text);
    } else if (!text.isEmpty()) {
        box->addItem(text);
    }
}

} // namespace

TargetCommBox::TargetCommBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ToolBox(parent, name, f) {
    // Unlike the page constructors, this one does not call updateWindow after building.
    if (!createWidgets())
        showLowMemoryMessage();
}

bool TargetCommBox::createWidgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->addWidget(setTitle("<b>" + tr("Communications").toStdString() + "</b>"));
    m_selector.init(tr("Type:").toStdString(), this, layout);
    m_serial = new TargetCommSerialBox(this);
    m_selector.addPage(tr("Serial").toStdString(), SerialPage, m_serial);
    // The network page belongs to the other family's edition only.
    if (!isMarloEdition()) {
        m_tcpip = new TargetCommTCPIPBox(this);
        // Shown as "NUBO" but keyed TcpipPage; getConnectionType turns that key into "TCPIP".
        m_selector.addPage(tr("NUBO").toStdString(), TcpipPage, m_tcpip);
    }
    m_usb = new TargetCommUSBBox(this);
    m_selector.addPage(tr("USB").toStdString(), UsbPage, m_usb);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addStretch();
    // The serial page is raised first; loadWindow later raises the page of the stored type.
    m_selector.showPage(SerialPage);
    connect(&m_selector, &ToolWidgetStack::newSelection, this, &TargetCommBox::onCommType);
    return true;
}

void TargetCommBox::getCommType(std::string& type) const {
    m_selector.currentName(type);
}

void TargetCommBox::getConnectionType(std::string& type) const {
    // Only the network page's key is translated; the other pages' names already match the stored
    // words.
    if (m_selector.currentKey() == TcpipPage)
        type = "TCPIP";
    else
        getCommType(type);
}

void TargetCommBox::updateTarget(const std::string&) {
    updateWindow();
}

bool TargetCommBox::loadWindow() {
    ITargetAuthoring* authoring = targetAuthoring();
    if (authoring == nullptr)
        return false;
    std::string type;
    // While a target is being created, the type comes from the selected page itself, so the
    // comparisons below leave that page in place.
    if (authoring->isNewTargetInProgress()) {
        getCommType(type);
    } else {
        std::shared_ptr<TargetComm> target = currentTarget();
        if (!target)
            return false;
        target->getString(type, "commType", kSection);
    }
    // Compared case-insensitively, so a stored "usb" still raises the USB page.
    const QString stored = QString::fromStdString(type);
    // Other types (a simulator, the network interface where its page is not built) keep the
    // page.
    if (stored.compare(QLatin1String("Serial"), Qt::CaseInsensitive) == 0)
        m_selector.showPage(SerialPage);
    else if (stored.compare(QLatin1String("TCPIP"), Qt::CaseInsensitive) == 0) {
        // When the network page was not built, a stored "TCPIP" keeps whatever page is showing.
        if (m_tcpip != nullptr)
            m_selector.showPage(TcpipPage);
    } else if (stored.compare(QLatin1String("USB"), Qt::CaseInsensitive) == 0)
        m_selector.showPage(UsbPage);
    return true;
}

bool TargetCommBox::updateTargetData() {
    // Delegates to the selected page's own store. A missing network page, or any key other than
    // the three pages, gives false.
    switch (m_selector.currentKey()) {
    case UsbPage:
        return m_usb->updateTargetData();
    case SerialPage:
        return m_serial->updateTargetData();
    case TcpipPage:
        return m_tcpip != nullptr && m_tcpip->updateTargetData();
    default:
        return false;
    }
}

void TargetCommBox::onCommType(int) {
    ITargetAuthoring* authoring = targetAuthoring();
    // While a target is being created the wizard reads the type when it finishes.
    if (authoring == nullptr || authoring->isNewTargetInProgress())
        return;
    std::string type;
    // Translated so the controller receives "TCPIP" rather than the page name "NUBO".
    getConnectionType(type);
    // Refused while an operation runs, or not rebuilt: the page of the target's own type
    // comes back.
    if (!authoring->changeTargetCommRequest(type))
        loadWindow();
}

TargetCommSerialBox::TargetCommSerialBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ToolBox(parent, name, f) {
    // Each page loads its values as soon as its widgets exist.
    if (createWidgets())
        updateWindow();
    else
        showLowMemoryMessage();
}

bool TargetCommSerialBox::createWidgets() {
    QGridLayout* grid = pageGrid(this);
    m_port = addComboRow(grid, 0, tr("Port:"));
    m_baud = addComboRow(grid, 1, tr("Baud Rate:"));
    // Spans both grid columns on row 2; loadWindow sets its visibility from whether the key
    // exists.
    m_alternateClock = new QCheckBox(tr("Use Alternate QMV Clock Frequency"), grid->parentWidget());
    grid->addWidget(m_alternateClock, 2, 0, 1, 2);
    return true;
}

int TargetCommSerialBox::getPort() const {
    // Drops the three-letter prefix, so "COM12" gives 12. Text that does not parse gives 0, as
    // QString::toInt does on failure.
    return m_port->currentText().mid(3).toInt();
}

bool TargetCommSerialBox::loadWindow() {
    CommSource source = commSource();
    if (!source.found())
        return false;
    // Defaults for missing keys: one port, port 1, and alternate 1, which leaves the clock box
    // unchecked.
    unsigned int count = 1;
    unsigned int port = 1;
    std::string baud;
    std::vector<std::string> choices;
    unsigned int alternate = 1;
    unsigned int value = 0;
    if (source.description) {
        const char* family = source.family.c_str();
        // value is reused for both reads; count and port change only when their read succeeds, so
        // a missing key keeps its default.
        if (source.description->getUInt(value, "NumberOfPorts", family, kSection, "Serial"))
            count = value;
        if (source.description->getUInt(value, "port", family, kSection, "Serial"))
            port = value;
        source.description->getString(baud, "baud", family, kSection, "Serial");
        source.description->getList(choices, "BaudrateOption", family, kSection, "Serial");
    } else {
        if (source.target->getUInt(value, "NumberOfPorts", kSection))
            count = value;
        if (source.target->getUInt(value, "port", kSection))
            port = value;
        source.target->getString(baud, "baud", kSection);
        source.target->getList(choices, "baudrateoption", kSection);
    }
    m_hasAlternateClock = readAlternateClock(source, alternate);

    m_port->clear();
    // The count is capped at kMaxPorts. A count of 0 adds no entries, and selectOrShow then adds
    // the stored port, for example "COM1", as the only entry.
    for (unsigned int i = 1; i <= std::min(count, kMaxPorts); ++i)
        m_port->addItem(QStringLiteral("COM%1").arg(i));
    selectOrShow(m_port, QStringLiteral("COM%1").arg(port));

    m_baud->clear();
    // The baud entries are exactly the source's options. A stored baud not among them replaces the
    // first option or, when there are no options, becomes the only entry.
    for (const std::string& choice : choices)
        m_baud->addItem(QString::fromStdString(choice));
    selectOrShow(m_baud, QString::fromStdString(baud));

    m_alternateClock->setVisible(m_hasAlternateClock);
    m_alternateClock->setChecked(alternate == 0);
    return true;
}

bool TargetCommSerialBox::updateTargetData() {
    CommSource source = commSource();
    // Without a target there is nothing to store, and nothing wrong with the entries.
    if (!source.found())
        return true;
    // The number comes from the entry's text, so an entry renamed by selectOrShow stores its
    // renamed number.
    const int port = getPort();
    std::string baud = m_baud->currentText().toStdString();
    if (baud.empty())
        baud = kDefaultBaud;
    if (source.description) {
        const char* family = source.family.c_str();
        source.description->setInt(static_cast<unsigned int>(port), "port", family, kSection,
                                   "Serial");
        source.description->setString(baud, "baud", family, kSection, "Serial");
    } else {
        source.target->setInt(port, "port", kSection);
        source.target->setString(baud, "baud", kSection);
    }
    // Written only when loadWindow found the key, so this page never adds the key to a source that
    // lacked it.
    if (m_hasAlternateClock)
        writeAlternateClock(source, m_alternateClock->isChecked());
    return true;
}

TargetCommTCPIPBox::TargetCommTCPIPBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ToolBox(parent, name, f) {
    if (createWidgets())
        updateWindow();
    else
        showLowMemoryMessage();
}

bool TargetCommTCPIPBox::createWidgets() {
    QGridLayout* grid = pageGrid(this);
    QWidget* frame = grid->parentWidget();
    m_address = new QLineEdit(frame);
    grid->addWidget(new RightLabel(tr("IP Address:"), frame, m_address), 0, 0);
    grid->addWidget(m_address, 0, 1);
    m_port = new QLineEdit(frame);
    grid->addWidget(new RightLabel(tr("TCP Port:"), frame, m_port), 1, 0);
    grid->addWidget(m_port, 1, 1);
    m_alternateClock = new QCheckBox(tr("Use Alternate QMV Clock Frequency"), frame);
    grid->addWidget(m_alternateClock, 2, 0, 1, 2);
    return true;
}

bool TargetCommTCPIPBox::loadWindow() {
    // Guards against loading before createWidgets has built the widgets.
    if (m_alternateClock == nullptr)
        return false;
    // Read from the current target even while another is being created.
    std::shared_ptr<TargetComm> target = currentTarget();
    if (!target)
        return false;
    // Address and port are reset to the fixed defaults on each load; nothing typed into them is
    // stored.
    m_port->setText(QLatin1String(kDefaultPort));
    m_address->setText(QLatin1String(kDefaultAddress));
    unsigned int alternate = 1;
    // Reads only the current target. When the key is missing the box is hidden and alternate stays
    // 1, so it is unchecked.
    m_hasAlternateClock = target->getUInt(alternate, kAlternateClockKey, kSection);
    m_alternateClock->setVisible(m_hasAlternateClock);
    m_alternateClock->setChecked(alternate == 0);
    return true;
}

TargetCommUSBBox::TargetCommUSBBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ToolBox(parent, name, f) {
    if (createWidgets())
        updateWindow();
    else
        showLowMemoryMessage();
}

bool TargetCommUSBBox::createWidgets() {
    QGridLayout* grid = pageGrid(this);
    m_serialNumber = addComboRow(grid, 0, tr("Serial Number:"));
    m_serialNumber->setMinimumWidth(200);
    m_alternateClock = new QCheckBox(tr("Use Alternate QMV Clock Frequency"), grid->parentWidget());
    grid->addWidget(m_alternateClock, 1, 0, 1, 2);
    return true;
}

bool TargetCommUSBBox::loadWindow() {
    CommSource source = commSource();
    if (!source.found())
        return false;
    std::string serialNumber;
    unsigned int alternate = 1;
    if (source.description)
        source.description->getString(serialNumber, "SerialNumber", source.family.c_str(), kSection,
                                      "USB");
    else
        source.target->getString(serialNumber, "SerialNumber", kSection);
    m_hasAlternateClock = readAlternateClock(source, alternate);

    // The cables are asked through the current target, also while another is created.
    std::vector<std::string> cables;
    // commSource found a source, so the authoring controller used below is non-null here.
    std::shared_ptr<TargetComm> target = currentTarget();
    if (target)
        targetAuthoring()->queryUsbSerialNumbers(*target, cables);
    else
        cables.push_back(kNoDevice);

    m_serialNumber->clear();
    // Every cable is listed. The stored serial number becomes current only if a cable reports it;
    // otherwise the first cable stays current. Without a current target the list holds only
    // kNoDevice.
    for (const std::string& cable : cables) {
        m_serialNumber->addItem(QString::fromStdString(cable));
        if (cable == serialNumber)
            m_serialNumber->setCurrentIndex(m_serialNumber->count() - 1);
    }
    m_alternateClock->setVisible(m_hasAlternateClock);
    m_alternateClock->setChecked(alternate == 0);
    return true;
}

bool TargetCommUSBBox::updateTargetData() {
    CommSource source = commSource();
    // Without a target there is nothing to store, and nothing wrong with the entries.
    if (!source.found())
        return true;
    std::string serialNumber = m_serialNumber->currentText().toStdString();
    // The placeholder entry is never stored as a serial number; "000000" is written in its place.
    if (serialNumber == kNoDevice)
        serialNumber = "000000";
    if (source.description)
        source.description->setString(serialNumber, "SerialNumber", source.family.c_str(), kSection,
                                      "USB");
    else
        source.target->setString(serialNumber, "SerialNumber", kSection);
    if (m_hasAlternateClock)
        writeAlternateClock(source, m_alternateClock->isChecked());
    return true;
}
