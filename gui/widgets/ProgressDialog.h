#pragma once

#include <QProgressDialog>

#include <string>

// The program's progress window: a fixed range with a step size, the percentage or the
// cancellation in the caption, and one pass of event processing after every change so the
// window stays alive while its owner works on the GUI thread. It is never reset or closed
// on its own; its owner hides or deletes it.
class ProgressDialog : public QProgressDialog {
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget* parent = nullptr, const char* name = nullptr,
                            bool modal = false, Qt::WindowFlags f = {});
    ProgressDialog(const std::string& title, bool autoShow, bool modal, int minimumDuration,
                   int min, int max, int step);

    // False, and the old range kept, unless min < max.
    bool setRange(int min, int max);
    int minimum() const { return m_min; }
    int maximum() const { return m_max; }
    void setStepSize(int stepSize) { m_stepSize = stepSize; }
    int stepSize() const { return m_stepSize; }

    // Clamps the value to the range; false when it was outside.
    bool setProgress(int value);
    bool step();
    bool step(int n);
    int progress() const { return value(); }

    void setLabelText(const std::string& text);
    const std::string& labelText() const { return m_labelText; }
    void setTitle(const std::string& title);
    const std::string& title() const { return m_title; }

    // Shows, raises and activates the window, or hides it; nothing once cancelled.
    void display(bool show);

private slots:
    void onCancel();

private:
    void setUp(int minimumDuration);
    void updateTitle();

    std::string m_title = "Progress...";
    std::string m_labelText;
    int m_min = 0;
    int m_max = 100;
    int m_stepSize = 1;
    bool m_autoShow = true;
};
