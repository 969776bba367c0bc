#pragma once

#include "gui/widgets/Label.h"
#include "gui/widgets/ToolPanes.h"

#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class TargetCommSerialBox;
class TargetCommTCPIPBox;
class TargetCommUSBBox;

// How the debug cable of a target is connected: a "Type:" choice over one page per
// connection type. Works on the target being created while one is in progress, else on
// the current target.
class TargetCommBox : public ToolBox {
    Q_OBJECT
public:
    enum PageId { UsbPage = 0, SerialPage = 1, TcpipPage = 2 };

    explicit TargetCommBox(QWidget* parent = nullptr, const char* name = nullptr,
                           Qt::WindowFlags f = {});

    // The name of the selected page: "Serial", "USB" or, in the other family's edition,
    // "NUBO".
    void getCommType(std::string& type) const;
    // The connection type a target stores for the selected page: "Serial", "USB" or
    // "TCPIP" (the network page's name differs from the word the configurations use).
    void getConnectionType(std::string& type) const;
    // The controller's broadcast of a target change; reloads whatever the name.
    void updateTarget(const std::string& name);
    // Raises the page of the stored type; false when there is no target to read.
    bool loadWindow();

    ToolWidgetStack& selector() { return m_selector; }
    TargetCommSerialBox* serialPage() const { return m_serial; }
    // Null unless the other family's edition built the network page.
    TargetCommTCPIPBox* tcpipPage() const { return m_tcpip; }
    TargetCommUSBBox* usbPage() const { return m_usb; }

public slots:
    void updateWindow() override { loadWindow(); }
    bool updateTargetData();
    void onCommType(int pageId);

private:
    bool createWidgets();

    ToolWidgetStack m_selector;
    TargetCommSerialBox* m_serial = nullptr;
    TargetCommTCPIPBox* m_tcpip = nullptr;
    TargetCommUSBBox* m_usb = nullptr;
};

class TargetCommSerialBox : public ToolBox {
    Q_OBJECT
public:
    explicit TargetCommSerialBox(QWidget* parent = nullptr, const char* name = nullptr,
                                 Qt::WindowFlags f = {});

    // The number of the selected "COMn" entry.
    int getPort() const;
    bool loadWindow();

    QComboBox* portBox() const { return m_port; }
    QComboBox* baudBox() const { return m_baud; }
    QCheckBox* alternateClockBox() const { return m_alternateClock; }

public slots:
    void updateWindow() override { loadWindow(); }
    bool updateTargetData();

private:
    bool createWidgets();

    QComboBox* m_port = nullptr;
    QComboBox* m_baud = nullptr;
    QCheckBox* m_alternateClock = nullptr;
    bool m_hasAlternateClock = false;
};

// The network debug interface of the other family's edition: fixed address and port, shown
// only; the alternate-clock box reflects the current target and is never stored.
class TargetCommTCPIPBox : public ToolBox {
    Q_OBJECT
public:
    static constexpr const char* kDefaultAddress = "192.168.0.100";
    static constexpr const char* kDefaultPort = "4040";

    explicit TargetCommTCPIPBox(QWidget* parent = nullptr, const char* name = nullptr,
                                Qt::WindowFlags f = {});

    // False without a current target (also while a target is being created).
    bool loadWindow();

    QLineEdit* addressEdit() const { return m_address; }
    QLineEdit* portEdit() const { return m_port; }
    QCheckBox* alternateClockBox() const { return m_alternateClock; }

public slots:
    void updateWindow() override { loadWindow(); }
    // Stores nothing.
    bool updateTargetData() { return true; }

private:
    bool createWidgets();

    QLineEdit* m_address = nullptr;
    QLineEdit* m_port = nullptr;
    QCheckBox* m_alternateClock = nullptr;
    bool m_hasAlternateClock = false;
};

class TargetCommUSBBox : public ToolBox {
    Q_OBJECT
public:
    static constexpr const char* kNoDevice = "No USB Device";

    explicit TargetCommUSBBox(QWidget* parent = nullptr, const char* name = nullptr,
                              Qt::WindowFlags f = {});

    bool loadWindow();

    QComboBox* serialNumberBox() const { return m_serialNumber; }
    QCheckBox* alternateClockBox() const { return m_alternateClock; }

public slots:
    void updateWindow() override { loadWindow(); }
    bool updateTargetData();

private:
    bool createWidgets();

    QCheckBox* m_alternateClock = nullptr;
    QComboBox* m_serialNumber = nullptr;
    bool m_hasAlternateClock = false;
};
