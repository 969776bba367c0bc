#pragma once

// The Qt dialog backend under test: the program's application object, the boxes it shows,
// and a breaker for a box whose modal loop would hold a test up.

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <vector>

namespace driver_dialog_testing {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "driver_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

inline std::vector<QMessageBox*> visibleBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

// Closes a box that a modal loop holds up, so that a test fails instead of hanging; counts
// the boxes it had to close. Only an event loop that runs (a box's exec) holds anything up:
// a modal box merely shown, met while a slow processEvents still delivers the timer, is not.
class ModalLoopBreaker {
public:
    ModalLoopBreaker() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QThread::currentThread()->loopLevel() == 0) {
                return;
            }
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++held;
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start(200);
    }
    int held = 0;

private:
    QTimer m_timer;
};

} // namespace driver_dialog_testing
