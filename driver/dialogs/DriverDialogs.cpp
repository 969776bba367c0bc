/*
 * Picks the dialog backend and builds the library's message boxes and its progress dialog on top
 * of it. dialog_backend chooses again on every call: a test backend set through
 * set_dialog_backend_for_testing comes first, then Qt when qt_dialog_backend returns one, else the
 * windowless fallback. NotifyDlg is shared between a worker that reports progress and a thread
 * parked in waitUntilDone. m_mutex guards the window, m_state moves only once from Running to
 * Cancelled or Done, and setState wakes both the condition variable and the backend's event loop,
 * so either kind of waiter sees the change. setText, startProgress and setProgress pump events
 * first, so a Cancel already pressed is seen before anything new is shown.
 */
#include "driver/dialogs/DriverDialogs.h"

#include "core/shared/NyException.h"
#include "core/shared/Strings.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Read on every dialog_backend call, so a test can swap or clear it without a lock; null means no
// test backend.
std::atomic<DialogBackend*> g_testBackend{nullptr};

// Without a GUI nobody can answer: the text goes to standard output and every question is
// answered with Cancel, so nothing is retried or erased unasked.
class WindowlessBackend : public DialogBackend {
public:
    // Ok answers Ok, YesNo answers No, and OkCancel and RetryCancel answer Cancel.
    BoxAnswer showBox(const BoxRequest& request) override {
        std::printf("%s: %s\n", request.caption.c_str(), request.text.c_str());
        std::fflush(stdout);
        if (request.buttons == BoxButtons::YesNo) {
            return BoxAnswer::No;
        }
        return request.buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Cancel;
    }
    std::unique_ptr<ProgressWindow> createProgressWindow(const std::string&, const std::string&,
                                                         std::function<void()>) override {
        // NotifyDlg then works without a window: cancel and progress are still tracked, but
        // nothing is drawn.
        return nullptr;
    }
    void wakeEventLoop() override {}
};

} // namespace

DialogBackend& dialog_backend() {
    if (DialogBackend* test = g_testBackend.load()) {
        return *test;
    }
    if (DialogBackend* qt = qt_dialog_backend()) {
        return *qt;
    }
    // Made on the first call that falls through both checks above, and kept for the rest of the
    // process.
    static WindowlessBackend windowless;
    return windowless;
}

void set_dialog_backend_for_testing(DialogBackend* backend) {
    g_testBackend.store(backend);
}

void show_message_box(const std::string& banner, const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    try {
        // A null format counts as empty. If the formatter throws NyException, the raw format text
        // is shown instead. va_end runs after either path.
        formatLength(text, format ? format : "", args);
    } catch (const NyException&) {
        text = format ? format : "";
    }
    va_end(args);
    BoxRequest request;
    request.text = text;
    request.caption = banner;
    dialog_backend().showBox(request);
}

BoxAnswer ask_retry_cancel(const char* text, const char* title, const std::string& banner) {
    BoxRequest request;
    request.text = text ? text : "";
    request.caption = (title == nullptr || *title == '\0') ? banner : std::string(title);
    request.buttons = BoxButtons::RetryCancel;
    request.icon = BoxIcon::Exclamation;
    return dialog_backend().showBox(request);
}

bool confirm_retry(const char* text, const char* title, const std::string& banner) {
    // Retry gives true. The windowless backend always answers Cancel, so without a GUI this is
    // false.
    return ask_retry_cancel(text, title, banner) != BoxAnswer::Cancel;
}

NotifyDlg::NotifyDlg(const std::string& text, const std::string& caption) {
    create(text, caption);
}

NotifyDlg::~NotifyDlg() {
    close();
}

bool NotifyDlg::create(const std::string& text, const std::string& caption) {
    ScopedLock lock(m_mutex);
    // The backend is stored before the window exists, so a Cancel that arrives through the
    // callback already finds a backend to wake.
    m_backend = &dialog_backend();
    // The callback holds this. The destructor resets the window through close, so the callback is
    // not left behind after the dialog object is gone.
    m_window = m_backend.load()->createProgressWindow(text, caption, [this] { cancel(); });
    return m_window != nullptr;
}

bool NotifyDlg::hasWindow() const {
    ScopedLock lock(m_mutex);
    return m_window != nullptr;
}

bool NotifyDlg::setText(const std::string& text) {
    ScopedLock lock(m_mutex);
    pumpMessages();
    if (isCancelled()) {
        return false;
    }
    if (m_window) {
        m_window->setStepText(text);
    }
    return true;
}

void NotifyDlg::close() {
    ScopedLock lock(m_mutex);
    m_window.reset();
}

void NotifyDlg::pumpMessages() {
    ScopedLock lock(m_mutex);
    if (m_window && m_window->pumpsOnCallingThread()) {
        m_window->processEvents(false);
    }
}

// Waits for the worker's markDone or the user's Cancel. A thread that delivers the
// window's events keeps delivering them, sleeping in the event wait rather than spinning;
// any other thread sleeps until the state changes.
void NotifyDlg::waitUntilDone() {
    // processEvents(true) returns after any event, and setState posts one through wakeEventLoop,
    // so the state is checked again after every wake.
    while (m_state.load() == Running) {
        ProgressWindow* pumping = nullptr;
        {
            ScopedLock lock(m_mutex);
            if (m_window && m_window->pumpsOnCallingThread()) {
                pumping = m_window.get();
            }
        }
        // The window is used outside m_mutex so that a long event wait does not hold up the
        // worker's setText and setProgress calls.
        if (pumping != nullptr) {
            pumping->processEvents(true);
        } else {
            std::unique_lock<std::mutex> lock(m_waitMutex);
            // The predicate covers a spurious wake. It also covers a setState that ran before this
            // wait: the state changes under m_waitMutex, so that change is never missed.
            m_waitCondition.wait(lock, [this] { return m_state.load() != Running; });
        }
    }
}

void NotifyDlg::setState(State state) {
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        // For example, cancel followed by markDone leaves the state Cancelled, so isCancelled
        // still reports the cancel.
        int expected = Running;
        // Cancelled and done are final.
        m_state.compare_exchange_strong(expected, state);
    }
    m_waitCondition.notify_all();
    // No window lock here: Cancel arrives from the window itself.
    if (DialogBackend* backend = m_backend.load()) {
        backend->wakeEventLoop();
    }
}

void NotifyDlg::markDone() {
    setState(Done);
}

void NotifyDlg::cancel() {
    setState(Cancelled);
}

bool NotifyDlg::startProgress(int total) {
    ScopedLock lock(m_mutex);
    pumpMessages();
    // A rejected total leaves m_total as it was, so setProgress keeps scaling against the previous
    // total.
    if (isCancelled() || total < 1 || total > 65535) {
        return false;
    }
    m_total = total;
    m_lastPercent = 0;
    if (m_window) {
        m_window->startProgress(total);
    }
    return true;
}

bool NotifyDlg::setProgress(int done) {
    ScopedLock lock(m_mutex);
    pumpMessages();
    if (isCancelled()) {
        return false;
    }
    // Before any successful startProgress there is no scale, so the call only reports that the
    // dialog is not cancelled.
    if (m_total == 0) {
        return true;
    }
    // The multiplication is done in 64 bits so that a large done cannot overflow int. With total
    // 400, done 57 gives 5700/400 = 14 and done 58 gives 14 as well, so the second call skips the
    // redraw; done 60 gives 15 and updates the window with "15%".
    const int percent = static_cast<int>(static_cast<int64_t>(done) * 100 / m_total);
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        if (m_window) {
            m_window->setProgress(done, format("%i%%", percent));
        }
    }
    return true;
}
