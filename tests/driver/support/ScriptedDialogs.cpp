/*
 * Stands in for the dialog backend in tests. The constructor installs this object with
 * set_dialog_backend_for_testing and the destructor removes it, so one instance has to outlive the
 * code under test. Boxes are logged and answered from a queue. Each progress window gets a slot at
 * the same index in m_windows and m_cancels, and the nested Window writes its step, start and
 * progress calls into that slot under the shared mutex. Destroying a Window marks its log
 * destroyed and empties its cancel callback, which is how pressCancel finds the newest open
 * window.
 */
#include "tests/driver/support/ScriptedDialogs.h"

// Window keeps an index rather than a pointer into m_windows. Later push_backs may reallocate the
// vector, and the index still stays valid because the shown code never removes entries.
class ScriptedDialogs::Window : public ProgressWindow {
public:
    Window(ScriptedDialogs& owner, std::size_t index) : m_owner(owner), m_index(index) {}
    // The owner must outlive every Window, since this destructor writes through m_owner under the
    // owner's mutex.
    ~Window() override {
        std::lock_guard<std::mutex> lock(m_owner.m_mutex);
        m_owner.m_windows[m_index].destroyed = true;
        // The entry is emptied rather than erased, so the indices of later windows stay aligned;
        // pressCancel skips empty entries.
        m_owner.m_cancels[m_index] = nullptr;
    }
    void setStepText(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_owner.m_mutex);
        m_owner.m_windows[m_index].steps.push_back(text);
    }
    void startProgress(int total) override {
        std::lock_guard<std::mutex> lock(m_owner.m_mutex);
        m_owner.m_windows[m_index].starts.push_back(total);
    }
    void setProgress(int position, const std::string& percentText) override {
        std::lock_guard<std::mutex> lock(m_owner.m_mutex);
        m_owner.m_windows[m_index].progress.emplace_back(position, percentText);
    }
    // Returns false and processEvents does nothing, so the code under test cannot depend on this
    // window pumping events.
    bool pumpsOnCallingThread() const override { return false; }
    void processEvents(bool) override {}

private:
    ScriptedDialogs& m_owner;
    std::size_t m_index;
};

ScriptedDialogs::ScriptedDialogs() {
    set_dialog_backend_for_testing(this);
}

ScriptedDialogs::~ScriptedDialogs() {
    set_dialog_backend_for_testing(nullptr);
}

void ScriptedDialogs::queueAnswer(BoxAnswer answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(answer);
}

void ScriptedDialogs::setWindowsFail(bool fail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_windowsFail = fail;
}

void ScriptedDialogs::pressCancel() {
    // The callback is copied under the lock and run after the lock is released. A callback that
    // destroys its window or creates a new one locks m_mutex again, and the mutex is not
    // recursive.
    std::function<void()> cancel;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Searches from the newest window backwards and stops at the first one still open; if no
        // window is open, nothing is called.
        for (auto it = m_cancels.rbegin(); it != m_cancels.rend(); ++it) {
            if (*it) {
                cancel = *it;
                break;
            }
        }
    }
    if (cancel) {
        cancel();
    }
}

std::vector<BoxRequest> ScriptedDialogs::boxes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boxes;
}

std::vector<ScriptedDialogs::WindowLog> ScriptedDialogs::windows() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_windows;
}

BoxAnswer ScriptedDialogs::showBox(const BoxRequest& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The request is logged before it is answered, so boxes() also lists boxes that got the
    // default answer.
    m_boxes.push_back(request);
    if (!m_answers.empty()) {
        const BoxAnswer answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    return request.buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Cancel;
}

std::unique_ptr<ProgressWindow>
ScriptedDialogs::createProgressWindow(const std::string& title, const std::string& caption,
                                      std::function<void()> onCancel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A failed creation returns null and logs nothing, so neither windows() nor pressCancel sees
    // the attempt.
    if (m_windowsFail) {
        return nullptr;
    }
    WindowLog log;
    log.title = title;
    log.caption = caption;
    m_windows.push_back(log);
    m_cancels.push_back(std::move(onCancel));
    // The index is size minus one after both push_backs, so both vectors stay the same length; for
    // example, the third window gets index 2 in both.
    return std::make_unique<Window>(*this, m_windows.size() - 1);
}
