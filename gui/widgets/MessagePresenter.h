#pragma once

#include <QString>

#include <vector>

class QWidget;

// Every message box and question box of the program goes through one presenter: the Qt
// one in the program, a scripted one in tests. Called on the GUI thread only.
class MessagePresenter {
public:
    enum class Icon { None, Information, Warning, Critical, Question };
    // The buttons a box can carry; the answer is the button pressed.
    enum class Button { Ok, Cancel, Yes, No, YesToAll, NoToAll, Retry };

    virtual ~MessagePresenter() = default;

    // A modal box without parent with a single OK button; returns when it is closed.
    virtual void showBox(Icon icon, const QString& caption, const QString& text) = 0;
    // A modal question box without parent; `buttons` in the order shown. Escape gives
    // `escapeButton`.
    virtual Button ask(const QString& caption, const QString& text,
                       const std::vector<Button>& buttons, Button defaultButton,
                       Button escapeButton) = 0;
};

// The presenter in use: the one set for testing, else the Qt presenter.
MessagePresenter& messagePresenter();
// Null goes back to the Qt presenter.
void setMessagePresenter(MessagePresenter* presenter);

// A "Question" box with Yes (the default) and No (also Escape): true for Yes.
bool askYesNo(const QString& text);
