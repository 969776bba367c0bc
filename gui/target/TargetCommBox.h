#pragma once

#include "gui/app/Label.h"
#include "gui/app/ToolPanes.h"

#include <string>

class QCheckBox;
class QComboBox;
class TargetCommSerialBox;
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

    // The name of the selected page: "Serial" or "USB".
    void getCommType(std::string& type) const;
    // The controller's broadcast of a target change; reloads whatever the name.
    void updateTarget(const std::string& name);
    // Raises the page of the stored type; false when there is no target to read.
    bool loadWindow();

    ToolWidgetStack& selector() { return m_selector; }
    TargetCommSerialBox* serialPage() const { return m_serial; }
    TargetCommUSBBox* usbPage() const { return m_usb; }

public slots:
    void updateWindow() override { loadWindow(); }
    bool updateTargetData();
    void onCommType(int pageId);

private:
    bool createWidgets();

    ToolWidgetStack m_selector;
    TargetCommSerialBox* m_serial = nullptr;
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
