/*
 * Answers a test's modal windows from a script: a 10 ms timer polls the active modal widget and
 * hands it the oldest queued step. One elapsed clock measures how long the driver has waited.
 * pressButton() and pressKey() wrap act(), and each returns the driver so calls chain.
 */
#include "tests/gui/support/ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>

ModalDriver::ModalDriver(int timeoutMs) : m_timeoutMs(timeoutMs) {
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
    m_waiting.start();
    m_timer.start();
}

ModalDriver& ModalDriver::act(std::function<void(QWidget*)> step) {
    // The clock restarts only when the queue was empty, so the time-out counts from the first
    // queued step rather than from construction.
    if (m_steps.empty()) {
        m_waiting.start();
    }
    m_steps.push_back(std::move(step));
    return *this;
}

ModalDriver& ModalDriver::pressButton(const QString& text) {
    return act([text](QWidget* modal) {
        for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
            // Both texts drop their '&' mnemonic markers, so "OK" matches "&OK". A step that finds
            // no matching button is still used up.
            if (button->text().remove(QLatin1Char('&')) == QString(text).remove(QLatin1Char('&'))) {
                button->click();
                return;
            }
        }
        qWarning("ModalDriver: no button \"%s\" in the modal window", qPrintable(text));
    });
}

ModalDriver& ModalDriver::pressKey(int key) {
    return act([key](QWidget* modal) { QTest::keyClick(modal, static_cast<Qt::Key>(key)); });
}

// Without steps, a modal window that stays open past the time-out is closed as well.
void ModalDriver::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    const bool open = modal != nullptr && modal->isVisible();
    if (!open || m_steps.empty()) {
        if (!open && m_steps.empty()) {
            m_waiting.start();
        } else if (m_waiting.elapsed() > m_timeoutMs) {
            m_timedOut = true;
            m_steps.clear();
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            } else if (modal != nullptr) {
                modal->close();
            }
            m_waiting.start();
        }
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen << box->windowTitle() + QStringLiteral(": ") + box->text();
    }
    // The step is popped before it runs, so a re-entered poll() inside a nested event loop started
    // by the step cannot take it again.
    auto step = std::move(m_steps.front());
    m_steps.pop_front();
    step(modal);
    m_waiting.start();
}
