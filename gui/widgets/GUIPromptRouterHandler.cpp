/*
 * Implements the prompt router's handler with the program's message boxes, question boxes and
 * single progress dialog. Each request is wrapped in a functor and passed to onGuiThread. That
 * function runs the functor at once on the thread of m_context, or posts it there as a queued call
 * and blocks the asking thread until it has run. The progress requests share m_progressDialog,
 * which only these functors read and change: beginProgress makes it, the step, value and label
 * requests need it, and endProgress deletes it. Every id argument is ignored, so overlapping
 * progress runs share one dialog, and a second begin fails while one is shown.
 */
#include "gui/widgets/GUIPromptRouterHandler.h"

#include "gui/widgets/MessagePresenter.h"
#include "gui/widgets/Messages.h"
#include "gui/widgets/ProgressDialog.h"

#include "core/shared/HandOver.h"

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <mutex>
#include <vector>

namespace {

using Button = MessagePresenter::Button;

// The buttons of one question kind, plus the one that Escape answers; questionButtons fills it.
struct QuestionButtons {
    std::vector<Button> buttons; // the default button first
    Button escape;
};

// False for any kind not listed, which askQuestion answers with true while leaving answer unset.
bool questionButtons(int kind, QuestionButtons& out) {
    switch (kind) {
    case PromptOkCancel:
        out = {{Button::Ok, Button::Cancel}, Button::Cancel};
        return true;
    case PromptYesNo:
        out = {{Button::Yes, Button::No}, Button::No};
        return true;
    case PromptYesNoCancel:
        out = {{Button::Yes, Button::No, Button::Cancel}, Button::Cancel};
        return true;
    case PromptYesNoYesToAll:
        // In the "to all" kinds, Escape means a plain No, never the "to all" choice.
        out = {{Button::Yes, Button::No, Button::YesToAll}, Button::No};
        return true;
    case PromptYesNoNoToAll:
        out = {{Button::Yes, Button::No, Button::NoToAll}, Button::No};
        return true;
    case PromptRetryCancel:
        out = {{Button::Retry, Button::Cancel}, Button::Cancel};
        return true;
    }
    return false;
}

int answerOf(Button button) {
    switch (button) {
    case Button::Ok:
        return PromptAnswerOk;
    case Button::Cancel:
        return PromptAnswerCancel;
    case Button::Yes:
        return PromptAnswerYes;
    case Button::YesToAll:
        return PromptAnswerYesToAll;
    case Button::No:
        return PromptAnswerNo;
    case Button::NoToAll:
        return PromptAnswerNoToAll;
    case Button::Retry:
        return PromptAnswerRetry;
    }
    // Reached only for a value outside the enumeration, which is treated as Cancel.
    return PromptAnswerCancel;
}

// Taken around the posting of a cross-thread call and by the call before it runs.
std::mutex& queuedCallGate() {
    // A function-local static, so every handler and every thread shares the one gate, made on
    // first use.
    static std::mutex gate;
    return gate;
}

} // namespace

GUIPromptRouterHandler::GUIPromptRouterHandler(PromptRouter& router)
    : m_router(router), m_context(new QObject) {
    m_router.addHandler(this);
}

GUIPromptRouterHandler::~GUIPromptRouterHandler() {
    m_router.removeHandler(this);
    // The destructor runs on the GUI thread, so the dialog is deleted here directly instead of
    // through a queued call.
    delete m_progressDialog;
    m_progressDialog = nullptr;
    // Calls still queued for us are dropped with the receiver; their threads get false.
    delete m_context;
}

template <class F> bool GUIPromptRouterHandler::onGuiThread(F f) {
    QObject* context = m_context;
    // A call made on the GUI thread runs at once; posting it and then waiting would block the very
    // thread that has to run it.
    if (QThread::currentThread() == context->thread()) {
        return f();
    }
    // The asking thread waits until the call ran, or until Qt dropped it because the
    // receiver went away, which answers false.
    auto answer = std::make_shared<HandOver<bool>>(false);
    {
        // The functor is made here and run on the window's thread; Qt hands it over under a
        // lock of its own, which the thread sanitizer cannot see. This one it can.
        std::lock_guard<std::mutex> posting(queuedCallGate());
        // The functor owns the guard, so whether Qt runs the functor or destroys it unrun, the
        // waiting thread is released. Inside the functor, the empty locked scope waits until the
        // poster has left the gate, so the functor never starts before posting has finished.
        QMetaObject::invokeMethod(
            context,
            [guard = std::make_shared<AbandonOnDrop<bool>>(answer), f]() mutable {
                { std::lock_guard<std::mutex> received(queuedCallGate()); }
                // finish hands f's result to the waiting thread. A functor that returns false
                // reaches the caller exactly like a dropped call.
                guard->handOver().finish(f());
            },
            Qt::QueuedConnection);
    }
    return answer->wait();
}

bool GUIPromptRouterHandler::showMessage(const std::string& text, int kind) {
    return onGuiThread([text, kind] {
        // Kinds other than these three show nothing, yet still answer true.
        if (kind == PromptInformation || kind == PromptWarning || kind == PromptError) {
            ::showMessage(text, kind);
        }
        return true;
    });
}

bool GUIPromptRouterHandler::askQuestion(const std::string& text, int kind, int& answer) {
    QuestionButtons buttons;
    if (!questionButtons(kind, buttons)) {
        // An unknown question kind answers true and leaves answer untouched.
        return true;
    }
    // Shared because the functor may write the pressed button on another thread while this frame
    // waits; it starts as the escape button.
    auto pressed = std::make_shared<Button>(buttons.escape);
    const bool asked = onGuiThread([text, buttons, pressed] {
        *pressed = messagePresenter().ask(
            QCoreApplication::translate("GUIPromptRouterHandler", "Question"),
            QString::fromLocal8Bit(text.c_str()), buttons.buttons, buttons.buttons.front(),
            buttons.escape);
        return true;
    });
    // The call was dropped, so answer keeps its earlier value.
    if (!asked) {
        return false;
    }
    answer = answerOf(*pressed);
    return true;
}

bool GUIPromptRouterHandler::beginProgress(int, int minimum, int maximum, const std::string& title,
                                           const std::string&, bool cancellable, bool modal) {
    // Only one dialog exists at a time: a begin while one is shown fails and leaves that dialog as
    // it is. The caption argument is not used.
    return onGuiThread([=, this] {
        if (m_progressDialog != nullptr) {
            return false;
        }
        auto* dialog = new ProgressDialog("Progress...", true, modal, 1000, 0, 100, 1);
        if (cancellable) {
            dialog->setCancelButtonText(
                QCoreApplication::translate("GUIPromptRouterHandler", "&Cancel"));
        } else {
            // A dialog that cannot be cancelled loses its cancel button entirely.
            dialog->setCancelButton(nullptr);
        }
        dialog->setTitle(title);
        dialog->setRange(minimum, maximum);
        m_progressDialog = dialog;
        dialog->display(true);
        return true;
    });
}

bool GUIPromptRouterHandler::setProgressStep(int, int n) {
    return onGuiThread([=, this] {
        // Every update request fails while no dialog is shown, for example after endProgress.
        if (m_progressDialog == nullptr) {
            return false;
        }
        m_progressDialog->setStepSize(n);
        return true;
    });
}

bool GUIPromptRouterHandler::stepProgress(int, const std::string& label) {
    return onGuiThread([=, this] {
        if (m_progressDialog == nullptr) {
            return false;
        }
        // An empty label keeps the previous text; only setProgressLabel can set an empty one.
        if (!label.empty()) {
            m_progressDialog->setLabelText(label);
        }
        m_progressDialog->step();
        return true;
    });
}

bool GUIPromptRouterHandler::setProgress(int, int value, const std::string& label) {
    return onGuiThread([=, this] {
        if (m_progressDialog == nullptr) {
            return false;
        }
        if (!label.empty()) {
            m_progressDialog->setLabelText(label);
        }
        m_progressDialog->setProgress(value);
        return true;
    });
}

bool GUIPromptRouterHandler::setProgressLabel(int, const std::string& label) {
    return onGuiThread([=, this] {
        if (m_progressDialog == nullptr) {
            return false;
        }
        m_progressDialog->setLabelText(label);
        return true;
    });
}

bool GUIPromptRouterHandler::isProgressCancelled(int, bool& cancelled) {
    auto result = std::make_shared<bool>(false);
    // The flag travels through a shared bool because the functor may run on another thread;
    // cancelled is written only when a dialog answered.
    const bool taken = onGuiThread([result, this] {
        if (m_progressDialog == nullptr) {
            return false;
        }
        *result = m_progressDialog->wasCanceled();
        return true;
    });
    if (taken) {
        cancelled = *result;
    }
    return taken;
}

bool GUIPromptRouterHandler::endProgress(int) {
    return onGuiThread([this] {
        // Ending without a dialog still answers true, so a second endProgress is harmless.
        if (m_progressDialog != nullptr) {
            m_progressDialog->display(false);
            delete m_progressDialog;
            m_progressDialog = nullptr;
        }
        return true;
    });
}
