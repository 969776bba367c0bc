#pragma once

#include "core/Singleton.h"
#include "gui/widgets/Dialog.h"

#include <QWizardPage>

#include <string>

class HelpBrowser;
class QBoxLayout;
class QComboBox;
class QLineEdit;
class QTextEdit;
class TargetCommBox;
class TargetMarloClockBox;
class TargetWizard;

// The base of the wizard's pages: the introduction on the left, the page's own content on
// the right. A page is complete (Next and Finish enabled) while its data is valid.
class TargetWizardPage : public QWizardPage {
    Q_OBJECT
public:
    explicit TargetWizardPage(QWidget* parent = nullptr);

    virtual QString getTitle() const { return m_title; }
    bool isComplete() const override { return m_valid; }
    void setValid(bool valid);
    // Lays the page out beside the introduction.
    bool addIntroText(QBoxLayout* layout);

public slots:
    virtual bool updateWindow() = 0;
    virtual bool updateTargetData() = 0;

signals:
    void dataValid(bool valid);

protected:
    QString m_title;

private:
    bool m_valid = true;
};

class TargetCreatePage : public TargetWizardPage {
    Q_OBJECT
public:
    explicit TargetCreatePage(QWidget* parent = nullptr);

    std::string getTargetName() const;
    std::string getCpu() const;
    std::string getCpuFamily() const;
    std::string getCommType() const;
    // The connection type to create the target with (TargetCommBox::getConnectionType).
    std::string getConnectionType() const;

    QLineEdit* nameEdit() const { return m_name; }
    QComboBox* familyBox() const { return m_family; }
    QComboBox* cpuBox() const { return m_cpu; }
    TargetCommBox* commBox() const { return m_comm; }

public slots:
    bool updateWindow() override;
    bool updateTargetData() override;
    void onTargetName();
    void onSelChangeCpuFamily();

signals:
    void newCpuFamily();

private:
    QLineEdit* m_name = nullptr;
    QComboBox* m_family = nullptr;
    QComboBox* m_cpu = nullptr;
    TargetCommBox* m_comm = nullptr;
};

class TargetClockPage : public TargetWizardPage {
    Q_OBJECT
public:
    explicit TargetClockPage(QWidget* parent = nullptr);
    TargetMarloClockBox* clockBox() const { return m_clock; }

public slots:
    bool updateWindow() override;
    bool updateTargetData() override;

private:
    TargetMarloClockBox* m_clock = nullptr;
};

class TargetFinishPage : public TargetWizardPage {
    Q_OBJECT
public:
    TargetFinishPage(TargetWizard* wizard, QWidget* parent = nullptr);
    QTextEdit* summary() const { return m_text; }

public slots:
    bool updateWindow() override;
    bool updateTargetData() override { return true; }

private:
    QTextEdit* m_text = nullptr;
    TargetWizard* m_wizard = nullptr;
};

// Leads through the creation of a target; writes nothing to disk. The controller reads the
// answers after it was accepted.
class TargetWizard : public Wizard {
    Q_OBJECT
public:
    explicit TargetWizard(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                          Qt::WindowFlags f = {});
    ~TargetWizard() override;

    void prepareWindow() override;
    void getTargetName(std::string& name) const;
    void getCpuFamily(std::string& family) const;
    void getCpu(std::string& cpu) const;
    void getCommType(std::string& type) const;
    void getConnectionType(std::string& type) const;

    TargetCreatePage* createPage() const { return m_create; }
    TargetClockPage* clockPage() const { return m_clock; }
    TargetFinishPage* finishPage() const { return m_finish; }

public slots:
    void showPage(int id);
    void onNewCpuFamily();
    bool updateWindow();
    bool updateTargetData();
    void accept() override;
    void reject() override;
    void onDataValidChange(bool valid);

private:
    TargetWizardPage* m_current = nullptr;
    TargetCreatePage* m_create = nullptr;
    TargetClockPage* m_clock = nullptr;
    TargetFinishPage* m_finish = nullptr;
    std::string m_savedCpu;
    std::string m_savedFamily;
    // The help front end its Help button reaches, held while the wizard lives.
    ki::SingletonHandle<HelpBrowser> m_help;
};
