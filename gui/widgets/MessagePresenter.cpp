/*
 * Routes every message and question box through one MessagePresenter. The presenter is one set by
 * setMessagePresenter, or else a Qt presenter built on first use. The Qt presenter maps the
 * program's icons and buttons to QMessageBox ones and runs each box modally. askYesNo builds a
 * Yes/No question on top of ask.
 */
#include "gui/widgets/MessagePresenter.h"

#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <map>

namespace {

// The fallback covers values outside the enum, which leave a box button without a standard role.
QMessageBox::StandardButton standardButton(MessagePresenter::Button button) {
    switch (button) {
    case MessagePresenter::Button::Ok:
        return QMessageBox::Ok;
    case MessagePresenter::Button::Cancel:
        return QMessageBox::Cancel;
    case MessagePresenter::Button::Yes:
        return QMessageBox::Yes;
    case MessagePresenter::Button::No:
        return QMessageBox::No;
    case MessagePresenter::Button::YesToAll:
        return QMessageBox::YesToAll;
    case MessagePresenter::Button::NoToAll:
        return QMessageBox::NoToAll;
    case MessagePresenter::Button::Retry:
        return QMessageBox::Retry;
    }
    return QMessageBox::NoButton;
}

QMessageBox::Icon boxIcon(MessagePresenter::Icon icon) {
    switch (icon) {
    case MessagePresenter::Icon::None:
        return QMessageBox::NoIcon;
    case MessagePresenter::Icon::Information:
        return QMessageBox::Information;
    case MessagePresenter::Icon::Warning:
        return QMessageBox::Warning;
    case MessagePresenter::Icon::Critical:
        return QMessageBox::Critical;
    case MessagePresenter::Icon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

class QtMessagePresenter : public MessagePresenter {
public:
    void showBox(Icon icon, const QString& caption, const QString& text) override {
        QMessageBox box(boxIcon(icon), caption, text, QMessageBox::Ok);
        box.exec();
    }

    // Each added button is mapped back to its answer. A default or escape button that is not in
    // `buttons` is never set, so Qt's own choice applies. For a repeated button, the last copy
    // becomes the default.
    Button ask(const QString& caption, const QString& text, const std::vector<Button>& buttons,
               Button defaultButton, Button escapeButton) override {
        QMessageBox box(QMessageBox::Question, caption, text);
        std::map<QAbstractButton*, Button> answers;
        for (const Button b : buttons) {
            QPushButton* added = box.addButton(standardButton(b));
            answers[added] = b;
            if (b == defaultButton) {
                box.setDefaultButton(added);
            }
            if (b == escapeButton) {
                box.setEscapeButton(added);
            }
        }
        box.exec();
        // When no mapped button was clicked, the escape answer is returned even if that button was
        // not shown.
        const auto found = answers.find(box.clickedButton());
        return found != answers.end() ? found->second : escapeButton;
    }
};

// The presenter is not owned here; whoever sets it must keep it alive until it is replaced or
// reset to null.
std::atomic<MessagePresenter*> g_presenter{nullptr};

} // namespace

MessagePresenter& messagePresenter() {
    if (MessagePresenter* presenter = g_presenter.load()) {
        return *presenter;
    }
    // The Qt presenter is built only on the first call that finds no presenter set, and it lives
    // until the program ends.
    static QtMessagePresenter qtPresenter;
    return qtPresenter;
}

void setMessagePresenter(MessagePresenter* presenter) {
    g_presenter.store(presenter);
}

bool askYesNo(const QString& text) {
    return messagePresenter().ask(QObject::tr("Question"), text,
                                  {MessagePresenter::Button::Yes, MessagePresenter::Button::No},
                                  MessagePresenter::Button::Yes,
                                  MessagePresenter::Button::No) == MessagePresenter::Button::Yes;
}
