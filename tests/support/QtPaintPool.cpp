// Linked into the ThreadSanitizer build of the test programs that show Qt windows.
//
// Qt 6.4's raster engine splits every fill of 96 lines or more into jobs for Qt's global thread
// pool and waits for them; nothing turns that off. Qt hands the jobs, and the pool's threads
// hand their queue to one another, through locks the sanitizer cannot see. With the pool kept
// at one thread that never expires, only the hand-over between the painting thread and that
// one thread is left, and tests/tsan-qt-pool.supp names each piece of it. The pool runs Qt's
// fills only: none of our code runs on it.
#include <QCoreApplication>
#include <QThreadPool>

namespace {

void keepOnePoolThread() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(-1);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(keepOnePoolThread)
