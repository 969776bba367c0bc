/*
 * Wraps the toolkit's progress dialog so that its owner drives it by setting or stepping a value.
 * Every change clamps the value into the stored range, rewrites the caption with a percentage or a
 * cancel mark, shows the window when auto-show is on, and runs one pass of event processing. The
 * range lives in m_min and m_max next to the base dialog's own range, and setUp, which each
 * constructor calls once, seeds both.
 */
#include "gui/widgets/ProgressDialog.h"

#include "core/shared/Strings.h"

#include <QCoreApplication>

ProgressDialog::ProgressDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags f)
    : QProgressDialog(parent, f) {
    setObjectName(QString::fromLatin1(name));
    setModal(modal);
    setUp(1000);
}

ProgressDialog::ProgressDialog(const std::string& title, bool autoShow, bool modal,
                               int minimumDuration, int min, int max, int step)
    : QProgressDialog(nullptr), m_title(title), m_min(min), m_max(max), m_stepSize(step),
      m_autoShow(autoShow) {
    setModal(modal);
    setUp(minimumDuration);
}

void ProgressDialog::setUp(int minimumDuration) {
    // The saved pair goes through setRange only after the fields fall back to 0..100, so a pair
    // with min >= max, such as 5..5, leaves the dialog at 0..100.
    const int min = m_min;
    const int max = m_max;
    m_min = 0;
    m_max = 100;
    setRange(min, max);
    setAutoReset(false);
    setAutoClose(false);
    setTitle(m_title);
    setMinimumWidth(270);
    setMaximumWidth(650);
    setMinimumDuration(minimumDuration);
    // The bar starts at the bottom of the range, so the first step counts from there.
    setValue(m_min);
    connect(this, &QProgressDialog::canceled, this, &ProgressDialog::onCancel);
}

bool ProgressDialog::setRange(int min, int max) {
    if (min >= max) {
        return false;
    }
    m_min = min;
    m_max = max;
    QProgressDialog::setRange(min, max);
    return true;
}

bool ProgressDialog::setProgress(int value) {
    const bool inRange = value >= m_min && value <= m_max;
    // A value of 120 in 0..100 shows 100 and the call returns false.
    setValue(value < m_min ? m_min : value > m_max ? m_max : value);
    updateTitle();
    if (m_autoShow) {
        display(true);
    }
    QCoreApplication::processEvents();
    return inRange;
}

bool ProgressDialog::step() {
    return setProgress(value() + m_stepSize);
}

bool ProgressDialog::step(int n) {
    return setProgress(value() + n);
}

void ProgressDialog::setLabelText(const std::string& text) {
    m_labelText = text;
    QProgressDialog::setLabelText(QString::fromLocal8Bit(text.c_str()));
}

void ProgressDialog::setTitle(const std::string& title) {
    m_title = title;
    updateTitle();
}

void ProgressDialog::updateTitle() {
    std::string caption = m_title;
    if (wasCanceled()) {
        caption += " [cancelled]";
    } else if (value() > m_min) {
        // The percentage counts from the bottom of the range: a value of 50 in 0..200 gives 25.
        caption += format("  [ %d %% ]", (value() - m_min) * 100 / (m_max - m_min));
    }
    setWindowTitle(QString::fromLocal8Bit(caption.c_str()));
}

void ProgressDialog::display(bool show) {
    // Keeps an auto-showing dialog hidden once the user has cancelled.
    if (wasCanceled()) {
        return;
    }
    if (show) {
        QProgressDialog::show();
        raise();
        activateWindow();
    } else {
        hide();
    }
}

// The owner reads the cancellation from wasCanceled() between its steps.
void ProgressDialog::onCancel() {}
