#pragma once

#include <QDialog>
#include <QWizard>

#include <functional>
#include <memory>

class QCloseEvent;

// The base of every dialog: remembers whether the dialog was ended (done, accept, reject
// or its close button) since it was last displayed, which the opening pattern relies on.
class Dialog : public QDialog {
    Q_OBJECT
public:
    explicit Dialog(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                    Qt::WindowFlags f = {});

    bool isClosed() const { return m_closed; }

    // Loads the starting state; called once by an opener before the first run.
    virtual void prepareWindow() {}
    virtual bool canAccept() { return true; }

public slots:
    virtual bool updateWindow() { return true; }
    void display() { display(true); }
    // Modal: runs it until it ends. Modeless: shows it. False: ends it with code 1.
    virtual void display(bool bDisplay);
    void done(int r) override;
    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_closed = false;
};

// The base of the wizards, with the same closed flag as Dialog.
class Wizard : public QWizard {
    Q_OBJECT
public:
    explicit Wizard(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                    Qt::WindowFlags f = {});

    bool isClosed() const { return m_closed; }
    virtual void prepareWindow() = 0;

public slots:
    void display() { display(true); }
    virtual void display(bool bDisplay);
    void done(int r) override;
    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_closed = false;
};

// The openers' pattern: make the dialog, prepare it when asked, run it; while a run ends
// without the dialog closing itself, run a fresh one (not prepared again). Returns the
// result code of the last run (1 = accepted).
template <class D> int openDialog(const std::function<std::unique_ptr<D>()>& make, bool prepare) {
    std::unique_ptr<D> dialog = make();
    if (prepare) {
        dialog->prepareWindow();
    }
    int result = dialog->exec();
    while (!dialog->isClosed()) {
        dialog.reset();
        dialog = make();
        result = dialog->exec();
    }
    return result;
}
