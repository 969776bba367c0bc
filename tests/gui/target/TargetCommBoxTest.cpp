/*
 * Tests TargetCommBox against a Comm target file written into a fresh test installation and loaded
 * as the current target through FakeTargetAuthoring. useCommTarget has to run before the pane is
 * built, because the serial test checks its combo boxes straight after construction without
 * calling loadWindow. Each test then checks which page the type selector raises and what the
 * serial, USB and network pages show. It also checks what updateTargetData writes back into the
 * target's targetInterface section, read through setting. The fake records the pane's cable
 * queries and type requests so the tests can compare them.
 */
#include "gui/target/TargetCommBox.h"

#include "driverif/TargetComm.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/target/FakeTargetAuthoring.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStackedWidget>
#include <QtTest>

#include <fstream>
#include <memory>

namespace {

// A target named Comm whose interface section holds the given elements, one per line as the
// target files keep them.
void writeCommTarget(const std::string& root, QString lines) {
    // Puts each element on its own line, so "<port>1</port><baud>9600</baud>" becomes two lines.
    lines.replace("><", ">\n<");
    // No separator is added, so root must already end with one. The stream closes at the end of
    // the function, which flushes the file before useCommTarget loads it.
    std::ofstream out(root + "targets/Comm.xml");
    // The fixed header names family kJ4 and cpu J4M16, the same pair the tests pass to
    // beginNewTarget.
    out << "<TargetFile>\n<TargetName>Comm</TargetName>\n<cpuFamily>kJ4</cpuFamily>\n"
           "<cpu>J4M16</cpu>\n<Category name =\"TargetInterface\">\n"
        << lines.toStdString() << "\n</Category >\n</TargetFile>\n";
}

// Collects the item texts in order, so a whole list can be checked with one QCOMPARE.
QStringList entries(const QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// value starts empty, and the tests compare that empty result for keys the target does not hold.
std::string setting(TargetComm& target, const char* key) {
    std::string value;
    target.getString(value, key, "targetInterface");
    return value;
}

} // namespace

// Fixture holding the installation, the message presenter and the authoring fake for one test
// function.
class TargetCommBoxTest : public QObject {
    Q_OBJECT

private slots:
    // The authoring fake is not made here, because useCommTarget must first write the file the
    // fake loads.
    void init() {
        m_install = std::make_unique<TestInstallation>();
        m_presenter = std::make_unique<ScriptedMessagePresenter>();
    }
    // Resets the members in the reverse of their creation, so the authoring fake goes before the
    // installation it was loaded from.
    void cleanup() {
        m_authoring.reset();
        m_presenter.reset();
        m_install.reset();
    }

    // first is the type in the file and second is the type stored after the pane is built. page is
    // the type the pane reports afterwards. Lower-case "usb" and upper-case "SERIAL" still select
    // their pages, Simulator and TCPIP leave the previous page in place, and a Simulator target at
    // start-up reports Serial.
    void raisesThePageOfTheStoredType_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("page");

        QTest::newRow("usb in lower case") << "Serial"
                                           << "usb"
                                           << "USB";
        QTest::newRow("serial") << "USB"
                                << "SERIAL"
                                << "Serial";
        QTest::newRow("simulator keeps the page") << "USB"
                                                  << "Simulator"
                                                  << "USB";
        QTest::newRow("network type keeps the page") << "USB"
                                                     << "TCPIP"
                                                     << "USB";
        QTest::newRow("simulator after start-up") << "Simulator"
                                                  << "Simulator"
                                                  << "Serial";
    }
    void raisesThePageOfTheStoredType() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, page);
        auto target = useCommTarget("<CommType>" + first + "</CommType>");
        TargetCommBox pane;
        QVERIFY(pane.loadWindow());
        // Changes the stored type behind the pane's back; only the updateTarget refresh that
        // follows makes the pane read it.
        target->setString(second.toStdString(), "commType", "targetInterface");
        pane.updateTarget("Comm");
        std::string type;
        pane.getCommType(type);
        QCOMPARE(QString::fromStdString(type), page);
        // The static_cast gives both branches of the conditional the common type QWidget*.
        QWidget* raised = page == "USB" ? static_cast<QWidget*>(pane.usbPage()) : pane.serialPage();
        QCOMPARE(pane.selector().stack()->currentWidget(), raised);
    }

    // lines is the rest of the interface section. ports and port are the expected combo entries
    // and selection, and baud is the shown baud. storedPort and storedBaud are read back after
    // saving.
    void serialPageShowsAndStoresThePort_data() {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("storedPort");
        QTest::addColumn<QString>("storedBaud");

        // Two baud choices appended to every row, so the last two rows can show a baud outside
        // them and an empty one.
        const QString choices = "<BaudrateOption>9600</BaudrateOption>"
                                "<BaudrateOption>57600</BaudrateOption>";
        QTest::newRow("port among the entries")
            << "<NumberOfPorts>4</NumberOfPorts><port>2</port><baud>9600</baud>" + choices
            << QStringList{"COM1", "COM2", "COM3", "COM4"} << "COM2"
            << "9600"
            << "2"
            << "9600";
        // Port 9 exceeds the count of 4: COM9 takes the place of the first entry and is selected,
        // and the list stays at four entries.
        QTest::newRow("port beyond the count")
            << "<NumberOfPorts>4</NumberOfPorts><port>9</port><baud>57600</baud>" + choices
            << QStringList{"COM9", "COM2", "COM3", "COM4"} << "COM9"
            << "57600"
            << "9"
            << "57600";
        // NumberOfPorts 10 yields sixteen entries and port a selects COM10, both consistent with
        // hexadecimal reading, while the stored port stays "a".
        QTest::newRow("hexadecimal port")
            << "<NumberOfPorts>10</NumberOfPorts><port>a</port><baud>57600</baud>" + choices
            << QStringList{"COM1", "COM2",  "COM3",  "COM4",  "COM5",  "COM6",  "COM7",  "COM8",
                           "COM9", "COM10", "COM11", "COM12", "COM13", "COM14", "COM15", "COM16"}
            << "COM10"
            << "57600"
            << "a"
            << "57600";
        QTest::newRow("baud outside the choices")
            << "<port>1</port><baud>4800</baud>" + choices << QStringList{"COM1"} << "COM1"
            << "4800"
            << "1"
            << "4800";
        // An empty baud shows as empty text but is stored as 57600.
        QTest::newRow("empty baud")
            << "<port>1</port><baud></baud>" + choices << QStringList{"COM1"} << "COM1"
            << ""
            << "1"
            << "57600";
    }
    void serialPageShowsAndStoresThePort() {
        QFETCH(QString, lines);
        QFETCH(QStringList, ports);
        QFETCH(QString, port);
        QFETCH(QString, baud);
        QFETCH(QString, storedPort);
        QFETCH(QString, storedBaud);
        // The port and baud lines follow the type, so the pane raises the serial page.
        auto target = useCommTarget("<CommType>Serial</CommType>" + lines);
        TargetCommBox pane;
        TargetCommSerialBox* page = pane.serialPage();
        QCOMPARE(entries(page->portBox()), ports);
        QCOMPARE(page->portBox()->currentText(), port);
        QCOMPARE(page->baudBox()->currentText(), baud);
        // Saving writes the shown port and baud back as the text the target keeps.
        QVERIFY(pane.updateTargetData());
        QCOMPARE(QString::fromStdString(setting(*target, "port")), storedPort);
        QCOMPARE(QString::fromStdString(setting(*target, "baud")), storedBaud);
    }

    // A null key leaves the element out of the file. Key 0 shows the box checked and toggling
    // stores 1, key 1 shows it unchecked and toggling stores 0, and without a key nothing is
    // stored.
    void alternateClockOnlyWhereTheKeyExists_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("key"); // null: no key
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("stored"); // after toggling the box

        QTest::newRow("serial without key") << "Serial" << QString() << false << "";
        QTest::newRow("serial, alternate clock used") << "Serial"
                                                      << "0" << true << "1";
        QTest::newRow("serial, not used") << "Serial"
                                          << "1" << false << "0";
        QTest::newRow("usb without key") << "USB" << QString() << false << "";
        QTest::newRow("usb, alternate clock used") << "USB"
                                                   << "0" << true << "1";
    }
    void alternateClockOnlyWhereTheKeyExists() {
        QFETCH(QString, type);
        QFETCH(QString, key);
        QFETCH(bool, checked);
        QFETCH(QString, stored);
        // isNull, not isEmpty, tells a missing element apart from one with an empty value.
        const QString keyLine = key.isNull() ? "" : "<QMVHIntUpper>" + key + "</QMVHIntUpper>";
        auto target = useCommTarget("<CommType>" + type + "</CommType><port>1</port>" + keyLine);
        TargetCommBox pane;
        QVERIFY(pane.loadWindow());
        QCheckBox* box = type == "USB" ? pane.usbPage()->alternateClockBox()
                                       : pane.serialPage()->alternateClockBox();
        // isVisibleTo measures visibility relative to the pane, which is never shown on screen.
        QCOMPARE(box->isVisibleTo(&pane), !key.isNull());
        QCOMPARE(box->isChecked(), checked);
        box->setChecked(!box->isChecked());
        QVERIFY(pane.updateTargetData());
        QCOMPARE(QString::fromStdString(setting(*target, "QMVHIntUpper")), stored);
    }

    // The stored serial number B2 is selected among the fake's cables. Choosing A1 stores A1, and
    // once no cable is attached a refresh leaves the list empty and an empty number is stored.
    void usbPageListsTheAttachedCables() {
        auto target = useCommTarget("<CommType>USB</CommType><SerialNumber>B2</SerialNumber>"
                                    "<QMVHIntUpper>0</QMVHIntUpper>");
        m_authoring->usbCables = {"A1", "B2"};
        TargetCommBox pane;
        QVERIFY(pane.loadWindow());
        QComboBox* cables = pane.usbPage()->serialNumberBox();
        QCOMPARE(entries(cables), QStringList({"A1", "B2"}));
        QCOMPARE(cables->currentText(), QString("B2"));
        // usbQueries records the target names the pane asked cables for, and back() is the latest
        // request.
        QVERIFY(!m_authoring->usbQueries.empty());
        QCOMPARE(m_authoring->usbQueries.back(), std::string("Comm"));

        cables->setCurrentIndex(0);
        QVERIFY(pane.updateTargetData());
        QCOMPARE(setting(*target, "SerialNumber"), std::string("A1"));

        // No cable attached: nothing to choose, and an empty number is stored.
        m_authoring->usbCables.clear();
        pane.updateTarget("Comm");
        QCOMPARE(cables->count(), 0);
        QVERIFY(pane.updateTargetData());
        QCOMPARE(setting(*target, "SerialNumber"), std::string());
    }

    // A type the controller refuses (an operation runs) gives the page of the target's own
    // type back.
    void choosingATypeRebuildsTheCurrentTarget_data() {
        // accepted sets whether the fake controller accepts the requested type.
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }
    void choosingATypeRebuildsTheCurrentTarget() {
        QFETCH(bool, accepted);
        useCommTarget("<CommType>Serial</CommType>");
        m_authoring->acceptCommType = accepted;
        TargetCommBox pane;
        QComboBox* type = pane.selector().combo();
        // setCurrentIndex does not emit activated, which fires only for user choices, so the test
        // emits it by hand.
        type->setCurrentIndex(type->findText("USB"));
        emit type->activated(type->currentIndex());
        // Exactly one request, for USB, reaches the controller.
        QCOMPARE(m_authoring->commTypeRequests, std::vector<std::string>{"USB"});
        // When the request is refused, both the raised page and the combo text go back to Serial.
        QCOMPARE(pane.selector().stack()->currentWidget(),
                 accepted ? static_cast<QWidget*>(pane.usbPage()) : pane.serialPage());
        QCOMPARE(type->currentText(), QString(accepted ? "USB" : "Serial"));
    }

    // While a new target is being created, the serial page shows the installation's defaults and
    // saving goes into the description, not into the current target. Switching the type then only
    // changes the page and sends no request to the controller.
    void targetBeingCreatedOnlyChangesThePage() {
        auto target = useCommTarget("<CommType>Serial</CommType><port>1</port><baud>9600</baud>");
        m_authoring->beginNewTarget("kJ4", "J4M16");
        TargetCommBox pane;
        // The installation's kJ4 defaults: four ports, port 1, 57600 baud.
        TargetCommSerialBox* serial = pane.serialPage();
        QCOMPARE(serial->portBox()->count(), 4);
        QCOMPARE(serial->baudBox()->currentText(), QString("57600"));
        // Index 2 is the third entry, which saves as port 3 below.
        serial->portBox()->setCurrentIndex(2);
        QVERIFY(pane.updateTargetData());
        unsigned int port = 0;
        // Reads the saved port from the description under family kJ4, section targetInterface,
        // subsection Serial.
        QVERIFY(
            m_authoring->description->getUInt(port, "port", "kJ4", "targetInterface", "Serial"));
        QCOMPARE(port, 3u);
        // The current target keeps the port 1 its file holds.
        QCOMPARE(setting(*target, "port"), std::string("1"));

        QComboBox* type = pane.selector().combo();
        type->setCurrentIndex(type->findText("USB"));
        emit type->activated(type->currentIndex());
        QVERIFY(m_authoring->commTypeRequests.empty());
        std::string chosen;
        pane.getCommType(chosen);
        QCOMPARE(chosen, std::string("USB"));
    }

    // With no current target and a new one being created, the USB page offers only the kNoDevice
    // entry and asks for no cables. Saving then stores "000000" as the description's USB serial
    // number.
    void firstTargetBeingCreatedHasNoCableToAsk() {
        m_authoring = std::make_unique<FakeTargetAuthoring>();
        // An empty default name leaves no current target.
        QVERIFY(m_authoring->registry.setDefaultTarget(""));
        m_authoring->beginNewTarget("kJ4", "J4M16");
        TargetCommBox pane;
        // Raised by hand, as there is no stored type to raise it.
        pane.selector().showPage(TargetCommBox::UsbPage);
        QComboBox* cables = pane.usbPage()->serialNumberBox();
        QCOMPARE(entries(cables), QStringList{TargetCommUSBBox::kNoDevice});
        QVERIFY(m_authoring->usbQueries.empty());
        QVERIFY(pane.updateTargetData());
        std::string serial;
        QVERIFY(m_authoring->description->getString(serial, "SerialNumber", "kJ4",
                                                    "targetInterface", "USB"));
        QCOMPARE(serial, std::string("000000"));
    }

    void theNetworkPageBelongsToTheOtherEdition_data() {
        // marlo selects the edition: true lists only Serial and USB, and false adds NUBO between
        // them.
        QTest::addColumn<bool>("marlo");
        QTest::addColumn<QStringList>("types");

        QTest::newRow("this edition") << true << QStringList{"Serial", "USB"};
        QTest::newRow("other edition") << false << QStringList{"Serial", "NUBO", "USB"};
    }
    void theNetworkPageBelongsToTheOtherEdition() {
        QFETCH(bool, marlo);
        QFETCH(QStringList, types);
        // The chosen edition is held by this object until the test returns.
        EditionSwitchOverride edition(marlo);
        useCommTarget("<CommType>TCPIP</CommType>");
        TargetCommBox pane;
        QVERIFY(pane.loadWindow());
        QCOMPARE(entries(pane.selector().combo()), types);
        // Only the edition without marlo has a network page.
        QCOMPARE(pane.tcpipPage() != nullptr, !marlo);
        // A stored network type raises the network page where there is one.
        std::string type;
        pane.getCommType(type);
        // A stored TCPIP type reads back as NUBO where the network page exists, and as Serial
        // where it does not.
        QCOMPARE(type, std::string(marlo ? "Serial" : "NUBO"));
        if (!marlo)
            QCOMPARE(pane.selector().stack()->currentWidget(), pane.tcpipPage());
    }

    // A null key leaves the element out of the file, and checked is the expected state of the
    // alternate clock box.
    void networkPageShowsPresetsAndStoresNothing_data() {
        QTest::addColumn<QString>("key"); // null: no key
        QTest::addColumn<bool>("checked");

        QTest::newRow("without key") << QString() << false;
        QTest::newRow("alternate clock used") << "0" << true;
        QTest::newRow("not used") << "1" << false;
    }
    void networkPageShowsPresetsAndStoresNothing() {
        QFETCH(QString, key);
        QFETCH(bool, checked);
        EditionSwitchOverride edition(false);
        const QString keyLine = key.isNull() ? "" : "<QMVHIntUpper>" + key + "</QMVHIntUpper>";
        auto target = useCommTarget("<CommType>TCPIP</CommType><port>1</port>" + keyLine);
        TargetCommBox pane;
        QVERIFY(pane.loadWindow());
        TargetCommTCPIPBox* page = pane.tcpipPage();
        // The address and port show presets, not the port 1 stored in the file.
        QCOMPARE(page->addressEdit()->text(), QString(TargetCommTCPIPBox::kDefaultAddress));
        QCOMPARE(page->portEdit()->text(), QString("4040"));
        QCheckBox* box = page->alternateClockBox();
        QCOMPARE(box->isVisibleTo(&pane), !key.isNull());
        QCOMPARE(box->isChecked(), checked);

        page->addressEdit()->setText("10.1.2.3");
        page->portEdit()->setText("99");
        box->setChecked(!box->isChecked());
        QVERIFY(pane.updateTargetData());
        // The toggled box is not saved: the key keeps its value, and an absent key stays absent.
        QCOMPARE(QString::fromStdString(setting(*target, "QMVHIntUpper")),
                 key.isNull() ? QString() : key);
        // The typed port 99 is not saved either.
        QCOMPARE(setting(*target, "port"), std::string("1"));

        // The next refresh puts the presets back.
        pane.updateTarget("Comm");
        QCOMPARE(page->addressEdit()->text(), QString(TargetCommTCPIPBox::kDefaultAddress));
        QCOMPARE(page->portEdit()->text(), QString("4040"));
        QCOMPARE(box->isChecked(), checked);
    }

    // The network page reads the current target even while another is being created, and
    // nothing without one.
    void networkPageReadsOnlyTheCurrentTarget() {
        // The current target's key 1 makes the box visible and unchecked even though a kJ4 target
        // is being created.
        EditionSwitchOverride edition(false);
        useCommTarget("<CommType>Serial</CommType><QMVHIntUpper>1</QMVHIntUpper>");
        m_authoring->beginNewTarget("kJ4", "J4M16");
        TargetCommBox pane;
        TargetCommTCPIPBox* page = pane.tcpipPage();
        QVERIFY(page->loadWindow());
        QVERIFY(page->alternateClockBox()->isVisibleTo(page));
        QVERIFY(!page->alternateClockBox()->isChecked());

        // Dropping the current target makes the next loadWindow fail and leave the typed address
        // as it was.
        QVERIFY(m_authoring->registry.setDefaultTarget(""));
        page->addressEdit()->setText("10.1.2.3");
        QVERIFY(!page->loadWindow());
        QCOMPARE(page->addressEdit()->text(), QString("10.1.2.3"));
    }

    // With no current target the pane and its serial and USB pages all fail to load, while saving
    // on the pane and the USB page still succeeds and asks for no cables.
    void withoutATargetNothingIsReadOrWritten() {
        m_authoring = std::make_unique<FakeTargetAuthoring>();
        QVERIFY(m_authoring->registry.setDefaultTarget(""));
        TargetCommBox pane;
        QVERIFY(!pane.loadWindow());
        QVERIFY(!pane.serialPage()->loadWindow());
        QVERIFY(!pane.usbPage()->loadWindow());
        // Nothing to store is no reason to refuse a save.
        QVERIFY(pane.updateTargetData());
        QVERIFY(pane.usbPage()->updateTargetData());
        QVERIFY(m_authoring->usbQueries.empty());
    }

private:
    // Writes the file, replaces any earlier fake with a fresh one that loads it, and returns the
    // shared target so tests can read back what the pane stored.
    std::shared_ptr<TargetComm> useCommTarget(const QString& lines) {
        writeCommTarget(m_install->root(), lines);
        m_authoring = std::make_unique<FakeTargetAuthoring>();
        return m_authoring->useInstalledTarget("Comm");
    }

    std::unique_ptr<TestInstallation> m_install;
    std::unique_ptr<ScriptedMessagePresenter> m_presenter;
    std::unique_ptr<FakeTargetAuthoring> m_authoring;
};

// QTEST_MAIN supplies main, and the moc include that follows is needed because the Q_OBJECT class
// is declared in this source file.
QTEST_MAIN(TargetCommBoxTest)
#include "TargetCommBoxTest.moc"
