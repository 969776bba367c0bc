#pragma once

#include "core/shared/Mutex.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The driver library's own message boxes and its progress dialog go through one small
// interface: a Qt backend when the process runs a QApplication, a scripted one in tests,
// and a windowless fallback otherwise.

enum class BoxButtons { Ok, OkCancel, RetryCancel, YesNo };
enum class BoxIcon { None, Information, Exclamation };
enum class BoxAnswer { Ok, Cancel, Retry, Yes, No };

struct BoxRequest {
    std::string text;
    std::string caption;
    BoxButtons buttons = BoxButtons::Ok;
    BoxIcon icon = BoxIcon::None;
    bool taskModal = true; // every other window of the program waits for the answer
    // The second button (No, Cancel) answers Enter.
    bool defaultSecondButton = false;
};

// The window of one progress dialog: title, step text, percentage text, progress bar and
// a Cancel button. Every operation may be called from any thread.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;

    virtual void setStepText(const std::string& text) = 0;
    // Shows the bar with the range 0..total and "0%".
    virtual void startProgress(int total) = 0;
    virtual void setProgress(int position, const std::string& percentText) = 0;
    // True when the window's events are delivered by the calling thread, which then has
    // to keep processing them while it waits.
    virtual bool pumpsOnCallingThread() const = 0;
    // Delivers the window's waiting events on the calling thread; with `wait` it first
    // waits until there is something to deliver (see DialogBackend::wakeEventLoop).
    virtual void processEvents(bool wait) = 0;
};

class DialogBackend {
public:
    virtual ~DialogBackend() = default;

    virtual BoxAnswer showBox(const BoxRequest& request) = 0;
    // Shows an OK box without waiting for it: the Qt backend shows it on the GUI thread
    // without a modal loop. For callers that must never wait for the GUI thread, such as a
    // link's reader reporting a cable event. A backend whose boxes never wait may keep the
    // default.
    virtual void postBox(const BoxRequest& request) { showBox(request); }
    // A new progress window with the title text and caption; `onCancel` runs when the user
    // presses Cancel. Null when no window can be made.
    virtual std::unique_ptr<ProgressWindow>
    createProgressWindow(const std::string& title, const std::string& caption,
                         std::function<void()> onCancel) = 0;
    // Ends a ProgressWindow::processEvents wait, from any thread.
    virtual void wakeEventLoop() = 0;
};

// The backend in use: the one set for testing, else Qt when a QApplication exists, else
// the windowless fallback (boxes go to standard output and answer Cancel).
DialogBackend& dialog_backend();
void set_dialog_backend_for_testing(DialogBackend* backend);

// The library's own boxes carry the driver's banner from driver.ini as their caption; the
// caller reads it and hands it in.
// An OK box with the banner as title; the text is formatted with the core formatter.
void show_message_box(const std::string& banner, const char* format, ...);
// Retry/Cancel with the exclamation icon; a null or empty title shows the banner.
BoxAnswer ask_retry_cancel(const char* text, const char* title, const std::string& banner);
// True unless the answer was Cancel.
bool confirm_retry(const char* text, const char* title, const std::string& banner);

// The modeless progress dialog of a long job: the caller's thread creates it and waits in
// waitUntilDone while the worker thread reports steps and progress and finally markDone.
class NotifyDlg {
public:
    enum State : int { Running = 0, Cancelled = 1, Done = 2 };

    NotifyDlg(const std::string& text, const std::string& caption);
    virtual ~NotifyDlg();
    NotifyDlg(const NotifyDlg&) = delete;
    NotifyDlg& operator=(const NotifyDlg&) = delete;

    // False after Cancel; otherwise shows the step text.
    virtual bool setText(const std::string& text);
    virtual bool create(const std::string& text, const std::string& caption);

    void close();
    void pumpMessages();
    void waitUntilDone();
    void markDone();
    void cancel();
    bool isCancelled() const { return m_state.load() == Cancelled; }
    State state() const { return static_cast<State>(m_state.load()); }
    bool hasWindow() const;

    // total must lie in 1..65535; false after Cancel or for a total outside that range.
    bool startProgress(int total);
    bool setProgress(int done);

private:
    void setState(State state);

    mutable Mutex m_mutex; // guards the window
    std::unique_ptr<ProgressWindow> m_window;
    std::atomic<DialogBackend*> m_backend{nullptr};
    std::atomic<int> m_state{Running};
    int m_total = 0;
    int m_lastPercent = 0;

    std::mutex m_waitMutex;
    std::condition_variable m_waitCondition;
};

// The Qt backend, or null when the process has no QApplication.
DialogBackend* qt_dialog_backend();
// Settles the Qt backend's calls still queued in the program's event loop; the library is
// being unloaded, and nothing of its code may stay behind in Qt. Runs no modal loop and
// shows no box: the posted boxes not shown yet are returned, for the caller to hand over.
std::vector<BoxRequest> detach_qt_dialogs();
