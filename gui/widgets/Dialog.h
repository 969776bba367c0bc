#pragma once

#include <QDialog>
#include <QWizard>

#include <functional>
#include <memory>

// What the dialog and wizard bases share: the closed flag, set when the window is ended
// (done, accept, reject or its close button) and cleared when it is displayed again, which
// the opening pattern relies on.
template <class QtDialog> class DialogBase : public QtDialog {
public:
    DialogBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags f);

    bool isClosed() const { return m_closed; }

    void display() { display(true); }
    // Modal: runs it until it ends. Modeless: shows it. False: ends it with code 1.
    virtual void display(bool bDisplay);
    void done(int r) override;
    void accept() override;
    void reject() override;

private:
    bool m_closed = false;
};

extern template class DialogBase<QDialog>;
extern template class DialogBase<QWizard>;

// The base of every dialog.
class Dialog : public DialogBase<QDialog> {
    Q_OBJECT
public:
    explicit Dialog(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                    Qt::WindowFlags f = {});

    // Loads the starting state; called once by an opener before the first run.
    virtual void prepareWindow() {}
    virtual bool canAccept() { return true; }

public slots:
    virtual bool updateWindow() { return true; }
    // Ends the dialog only when canAccept agrees.
    void accept() override;
};

// The base of the wizards.
class Wizard : public DialogBase<QWizard> {
    Q_OBJECT
public:
    explicit Wizard(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                    Qt::WindowFlags f = {});

    virtual void prepareWindow() = 0;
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
