#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class QWidget;

// Works the modal windows a test opens: a timer polls the active modal window and performs
// the next scripted step on it (press a button by its text, a key, or anything else).
// When a step finds no modal window in time, the driver closes whatever is modal, stops,
// and reports the time-out, so a test fails instead of hanging.
class ModalDriver : public QObject {
    Q_OBJECT
public:
    explicit ModalDriver(int timeoutMs = 5000);

    ModalDriver& pressButton(const QString& text);
    ModalDriver& pressKey(int key);
    ModalDriver& act(std::function<void(QWidget*)> step);

    bool timedOut() const { return m_timedOut; }
    bool finished() const { return m_steps.empty(); }
    // Title and text of every message box a step was performed on.
    QStringList seen;

private:
    void poll();

    std::deque<std::function<void(QWidget*)>> m_steps;
    QTimer m_timer;
    QElapsedTimer m_waiting;
    int m_timeoutMs;
    bool m_timedOut = false;
};
