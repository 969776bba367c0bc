#pragma once

#include "gui/widgets/Label.h"
#include "gui/widgets/ToolPanes.h"

#include <QStringList>

#include <string>
#include <vector>

class HexDecEdit;
class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QRadioButton;

// The clock of a target: its source and frequency. Works on the target being created while
// one is in progress, else on the current target.
class TargetClockBox : public ToolBox {
    Q_OBJECT
public:
    explicit TargetClockBox(QWidget* parent = nullptr, const char* name = nullptr,
                            Qt::WindowFlags f = {});

    // The controller's broadcast of a target change; reloads whatever the name.
    virtual void updateTarget(const std::string& name);

public slots:
    // Stores the pane's choice into the target; false when nothing valid was stored.
    virtual bool updateTargetData() = 0;

protected:
    virtual bool createWidgets() = 0;
};

class TargetMarloClockBox : public TargetClockBox {
    Q_OBJECT
public:
    static constexpr int kOptionButtons = 10;

    explicit TargetMarloClockBox(QWidget* parent = nullptr, const char* name = nullptr,
                                 Qt::WindowFlags f = {});

    // Checks a typed frequency in MHz and shows why it is refused.
    bool validateFrequency(const QString& text);
    // Loads the pane; false when there is no target to read.
    bool loadWindow();

    QRadioButton* internalButton() const { return m_internal; }
    QRadioButton* externalButton() const { return m_external; }
    QGroupBox* clockSourceGroup() const { return m_sourceGroup; }
    QRadioButton* optionButton(int i) const { return m_options[i]; }
    QRadioButton* otherButton() const { return m_other; }
    QLineEdit* otherEdit() const { return m_otherEdit; }

public slots:
    void updateWindow() override { loadWindow(); }
    bool updateTargetData() override;
    void onInternalExternalChange(bool external);
    void onOtherButton(bool on);
    void onOtherEdit();

protected:
    bool createWidgets() override;

private:
    void showClockSource(bool hasInternal);

    bool m_hasInternalOptions = false;
    QGroupBox* m_sourceGroup = nullptr;
    QButtonGroup* m_sourceButtons = nullptr;
    QRadioButton* m_internal = nullptr;
    QRadioButton* m_external = nullptr;
    QRadioButton* m_options[kOptionButtons] = {};
    QRadioButton* m_other = nullptr;
    QLineEdit* m_otherEdit = nullptr;
    QStringList m_internalOptions;
    QStringList m_externalOptions;
    QString m_currentValue;
};

// The clock of the other family's edition: an oscillator/PLL form with a fixed system clock.
// It reads nothing from the target and stores nothing.
class TargetBrevoClockBox : public TargetClockBox {
    Q_OBJECT
public:
    static constexpr const char* kSystemClock = "50000000";

    explicit TargetBrevoClockBox(QWidget* parent = nullptr, const char* name = nullptr,
                                 Qt::WindowFlags f = {});

    QRadioButton* oscillatorButton() const { return m_oscillator; }
    QRadioButton* pllButton() const { return m_pll; }
    HexDecEdit* systemClockEdit() const { return m_systemClock; }

public slots:
    void updateWindow() override;
    bool updateTargetData() override { return true; }

protected:
    bool createWidgets() override;

private:
    QRadioButton* m_oscillator = nullptr;
    QRadioButton* m_pll = nullptr;
    HexDecEdit* m_systemClock = nullptr;
};
