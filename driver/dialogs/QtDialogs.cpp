#include "driver/dialogs/DriverDialogs.h"

#include "core/shared/HandOver.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

#include <memory>
#include <mutex>
#include <vector>

// Widgets live on the GUI thread. Calls from other threads are queued there and never
// wait for it, so a worker can report progress while the GUI thread is busy elsewhere;
// only a question waits, because its caller needs the answer. A posted box waits for
// nothing, and nothing waits for it: it is shown without a modal loop.
//
// Queued calls and widget connections carry this library's code, and the program may
// unload the library as soon as a command returns: every call is queued to one object of
// ours, so that the calls still waiting can be delivered or dropped at unload, and windows
// are deleted at once rather than later.

namespace {

bool onGuiThread() {
    return QThread::currentThread() == qApp->thread();
}

std::mutex g_contextMutex;
QPointer<QObject> g_context;

// The receiver of this library's queued calls, living on the GUI thread.
QObject* guiContext() {
    std::lock_guard<std::mutex> lock(g_contextMutex);
    if (g_context == nullptr) {
        auto* context = new QObject;
        context->moveToThread(qApp->thread());
        g_context = context;
    }
    return g_context.data();
}

// Taken around the posting of a queued call and by the call before it runs. Qt hands the
// functor over under a lock of its own, which the thread sanitizer cannot see; this one it
// can, so what the posting thread put into the functor is seen written before the GUI
// thread reads it. Held only while posting: the call lets go before it runs.
std::mutex& queuedCallGate() {
    static std::mutex gate;
    return gate;
}

template <class F> void postToGui(F&& f) {
    std::lock_guard<std::mutex> posting(queuedCallGate());
    QMetaObject::invokeMethod(
        guiContext(),
        [f = std::forward<F>(f)]() mutable {
            { std::lock_guard<std::mutex> received(queuedCallGate()); }
            f();
        },
        Qt::QueuedConnection);
}

template <class F> void runOnGui(F&& f) {
    if (onGuiThread()) {
        f();
    } else {
        postToGui(std::forward<F>(f));
    }
}

// Win32 texts separate lines with "\r" as often as with "\n".
QString displayText(const std::string& text) {
    QString s = QString::fromLocal8Bit(text.c_str());
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

// The Cancel button reaches the owner only while the window object is alive.
struct CancelLink {
    std::recursive_mutex mutex;
    std::function<void()> onCancel;

    void fire() {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (onCancel) {
            onCancel();
        }
    }
};

// State shared with the queued calls; touched on the GUI thread only.
struct DialogHolder {
    QPointer<QDialog> dialog;
};

QDialog* buildNotifyDialog(const std::string& title, const std::string& caption,
                           const std::shared_ptr<CancelLink>& link) {
    auto* dialog = new QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint |
                                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog->setObjectName(QStringLiteral("NOTIFYDLG"));
    dialog->setWindowTitle(displayText(caption));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setMinimumWidth(320);

    auto* layout = new QVBoxLayout(dialog);
    auto* titleLabel = new QLabel(displayText(title), dialog);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    auto* stepLabel = new QLabel(dialog);
    stepLabel->setObjectName(QStringLiteral("step"));
    stepLabel->setAlignment(Qt::AlignCenter);
    auto* percentLabel = new QLabel(dialog);
    percentLabel->setObjectName(QStringLiteral("percent"));
    percentLabel->setAlignment(Qt::AlignCenter);
    auto* bar = new QProgressBar(dialog);
    bar->setObjectName(QStringLiteral("progress"));
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    layout->addWidget(titleLabel);
    layout->addWidget(stepLabel);
    layout->addWidget(percentLabel);
    layout->addWidget(bar);
    layout->addWidget(cancel, 0, Qt::AlignHCenter);

    QObject::connect(cancel, &QPushButton::clicked, dialog, [link] { link->fire(); });
    // Escape and the close box cancel too, as the dialog's Cancel command does.
    QObject::connect(dialog, &QDialog::rejected, dialog, [link] { link->fire(); });

    dialog->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        dialog->move(area.x() + (area.width() - dialog->width()) / 2,
                     area.y() + (area.height() - dialog->height()) / 2);
    }
    dialog->show();
    dialog->raise();
    return dialog;
}

class QtProgressWindow : public ProgressWindow {
public:
    QtProgressWindow(const std::string& title, const std::string& caption,
                     std::function<void()> onCancel)
        : m_link(std::make_shared<CancelLink>()), m_holder(std::make_shared<DialogHolder>()) {
        m_link->onCancel = std::move(onCancel);
        runOnGui([holder = m_holder, link = m_link, title, caption] {
            holder->dialog = buildNotifyDialog(title, caption, link);
        });
    }

    ~QtProgressWindow() override {
        {
            std::lock_guard<std::recursive_mutex> lock(m_link->mutex);
            m_link->onCancel = nullptr;
        }
        runOnGui([holder = m_holder] { delete holder->dialog.data(); });
    }

    void setStepText(const std::string& text) override {
        withDialog([text](QDialog* d) {
            d->findChild<QLabel*>(QStringLiteral("step"))->setText(displayText(text));
        });
    }

    void startProgress(int total) override {
        withDialog([total](QDialog* d) {
            auto* bar = d->findChild<QProgressBar*>(QStringLiteral("progress"));
            bar->setRange(0, total);
            bar->setValue(0);
            bar->show();
            d->findChild<QLabel*>(QStringLiteral("percent"))->setText(QStringLiteral("0%"));
        });
    }

    void setProgress(int position, const std::string& percentText) override {
        withDialog([position, percentText](QDialog* d) {
            d->findChild<QProgressBar*>(QStringLiteral("progress"))->setValue(position);
            d->findChild<QLabel*>(QStringLiteral("percent"))
                ->setText(QString::fromLocal8Bit(percentText.c_str()));
        });
    }

    bool pumpsOnCallingThread() const override { return onGuiThread(); }

    void processEvents(bool wait) override {
        if (onGuiThread()) {
            QCoreApplication::processEvents(wait ? QEventLoop::WaitForMoreEvents
                                                 : QEventLoop::AllEvents);
        }
    }

private:
    template <class F> void withDialog(F f) {
        runOnGui([holder = m_holder, f] {
            if (holder->dialog) {
                f(holder->dialog.data());
            }
        });
    }

    std::shared_ptr<CancelLink> m_link;
    std::shared_ptr<DialogHolder> m_holder;
};

void setUpBox(QMessageBox& box, const BoxRequest& request) {
    box.setWindowTitle(displayText(request.caption));
    box.setText(displayText(request.text));
    if (request.icon == BoxIcon::Exclamation) {
        box.setIcon(QMessageBox::Warning);
    } else if (request.icon == BoxIcon::Information) {
        box.setIcon(QMessageBox::Information);
    }
    switch (request.buttons) {
    case BoxButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case BoxButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case BoxButtons::RetryCancel:
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
        break;
    case BoxButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        if (request.defaultSecondButton) {
            box.setDefaultButton(QMessageBox::No);
        }
        break;
    }
    box.setWindowModality(request.taskModal ? Qt::ApplicationModal : Qt::WindowModal);
}

// Shows the box on the GUI thread and answers the button pressed.
BoxAnswer runBox(const BoxRequest& request) {
    QMessageBox box;
    setUpBox(box, request);
    const int result = box.exec();
    return result == QMessageBox::Ok      ? BoxAnswer::Ok
           : result == QMessageBox::Retry ? BoxAnswer::Retry
           : result == QMessageBox::Yes   ? BoxAnswer::Yes
           : result == QMessageBox::No    ? BoxAnswer::No
                                          : BoxAnswer::Cancel;
}

std::mutex g_postedMutex;
std::vector<BoxRequest> g_posted; // posted boxes that the GUI thread has not shown yet

// The GUI thread may be anywhere when it gets here, even inside a command or a nested event
// loop of the program's own, so the box gets no modal loop that would hold it there. The
// box is Qt's alone and deletes itself when closed, also after the library has gone.
void showPostedBoxes() {
    std::vector<BoxRequest> boxes;
    {
        std::lock_guard<std::mutex> lock(g_postedMutex);
        boxes.swap(g_posted);
    }
    for (const BoxRequest& request : boxes) {
        auto* box = new QMessageBox;
        setUpBox(*box, request);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
}

class QtDialogBackend : public DialogBackend {
public:
    // A thread other than the GUI thread that asks a question waits for the answer; the GUI
    // thread pumps meanwhile.
    BoxAnswer showBox(const BoxRequest& request) override {
        if (onGuiThread()) {
            return runBox(request);
        }
        // The asking thread waits until the box was answered, or until the call was dropped unrun
        // (the library's queued calls are dropped at unload), which answers Cancel.
        auto answer = std::make_shared<HandOver<BoxAnswer>>(BoxAnswer::Cancel);
        postToGui([guard = std::make_shared<AbandonOnDrop<BoxAnswer>>(answer), request] {
            guard->handOver().finish(runBox(request));
        });
        return answer->wait();
    }

    // Always queued, also on the GUI thread: the caller may be inside a command whose
    // outcome must not wait for the user. The box stays data until it is shown, so that an
    // unload can hand it over.
    void postBox(const BoxRequest& request) override {
        {
            std::lock_guard<std::mutex> lock(g_postedMutex);
            g_posted.push_back(request);
        }
        postToGui([] { showPostedBoxes(); });
    }

    std::unique_ptr<ProgressWindow> createProgressWindow(const std::string& title,
                                                         const std::string& caption,
                                                         std::function<void()> onCancel) override {
        return std::make_unique<QtProgressWindow>(title, caption, std::move(onCancel));
    }

    // An empty queued call makes a waiting processEvents return.
    void wakeEventLoop() override {
        if (QCoreApplication::instance() != nullptr) {
            postToGui([] {});
        }
    }
};

} // namespace

DialogBackend* qt_dialog_backend() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return nullptr;
    }
    static QtDialogBackend backend;
    return &backend;
}

std::vector<BoxRequest> detach_qt_dialogs() {
    std::vector<BoxRequest> pending;
    {
        std::lock_guard<std::mutex> lock(g_postedMutex);
        pending.swap(g_posted);
    }
    QObject* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_contextMutex);
        context = g_context.data();
        g_context = nullptr;
    }
    if (context == nullptr || QCoreApplication::instance() == nullptr) {
        return pending;
    }
    if (onGuiThread()) {
        // Still ours to run: deletions of windows, step texts, wake-ups. The posted boxes
        // were taken out above, so none is shown here.
        QCoreApplication::sendPostedEvents(context);
        delete context;
    } else {
        QCoreApplication::removePostedEvents(context);
        context->deleteLater();
    }
    return pending;
}
