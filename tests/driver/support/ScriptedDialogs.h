#pragma once

#include "driver/dialogs/DriverDialogs.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

// Dialog backend for tests: records every box and progress window, answers boxes from a
// queue, and lets the test press Cancel from any thread.
class ScriptedDialogs : public DialogBackend {
public:
    struct WindowLog {
        std::string title;
        std::string caption;
        std::vector<std::string> steps;
        std::vector<int> starts;
        std::vector<std::pair<int, std::string>> progress;
        bool destroyed = false;
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override;

    // Answers used by the next boxes, in order; an empty queue answers Ok for an OK box
    // and Cancel otherwise.
    void queueAnswer(BoxAnswer answer);
    void setWindowsFail(bool fail);
    // Presses Cancel in the newest window that is still open.
    void pressCancel();

    std::vector<BoxRequest> boxes() const;
    std::vector<WindowLog> windows() const;

    BoxAnswer showBox(const BoxRequest& request) override;
    std::unique_ptr<ProgressWindow> createProgressWindow(const std::string& title,
                                                         const std::string& caption,
                                                         std::function<void()> onCancel) override;
    void wakeEventLoop() override {}

private:
    class Window;
    friend class Window;

    mutable std::mutex m_mutex;
    std::deque<BoxAnswer> m_answers;
    std::vector<BoxRequest> m_boxes;
    std::vector<WindowLog> m_windows;
    std::vector<std::function<void()>> m_cancels; // per window; empty once destroyed
    bool m_windowsFail = false;
};
