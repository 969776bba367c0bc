// Races of our own that pass through Qt, and one correct hand-over through Qt's locks, run
// under ThreadSanitizer with the project-wide suppression file. Each case is its own process,
// because the sanitizer stops the program at its first report.
//
// The racing cases order the two threads by a relaxed atomic flag, which the sanitizer does
// not count as synchronisation: the second access always comes after the first, and the
// sanitizer must report the pair every time. A suppression line that matches Qt's memory
// functions, Qt's modules or Qt's event delivery would hide these reports.
#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QReadWriteLock>
#include <QWaitCondition>
#include <QWindow>
#include <QtTest/QTest>

#include <atomic>
#include <cstdio>
#include <string_view>
#include <thread>

namespace {

char g_shared[64];
std::atomic<bool> g_firstDone{false};

void signalFirstDone() {
    g_firstDone.store(true, std::memory_order_relaxed);
}

void waitForFirst() {
    while (!g_firstDone.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
}

__attribute__((noinline)) void writeSharedBuffer() {
    for (char& c : g_shared) {
        c = 'w';
    }
}

__attribute__((noinline)) char readSharedBuffer() {
    char sum = 0;
    for (char c : g_shared) {
        sum = static_cast<char>(sum + c);
    }
    return sum;
}

// Qt Core copies our buffer while another thread still writes it.
int copyByQt() {
    std::thread writer([] {
        writeSharedBuffer();
        signalFirstDone();
    });
    waitForFirst();
    const QByteArray copy(g_shared, sizeof g_shared);
    writer.join();
    return copy.size() == sizeof g_shared ? 0 : 1;
}

// Qt Gui copies our pixels while another thread still writes them.
int copyByQtGui() {
    std::thread writer([] {
        writeSharedBuffer();
        signalFirstDone();
    });
    waitForFirst();
    const QImage pixels(reinterpret_cast<const uchar*>(g_shared), 4, 4, QImage::Format_ARGB32);
    const QImage copy = pixels.copy();
    writer.join();
    return copy.isNull() ? 1 : 0;
}

// Qt Core fills our buffer while another thread has read it.
int fillByQt() {
    QByteArray source(sizeof g_shared, 'q');
    QBuffer device(&source);
    device.open(QIODevice::ReadOnly);
    std::thread reader([] {
        std::printf("%d\n", readSharedBuffer());
        signalFirstDone();
    });
    waitForFirst();
    const qint64 read = device.read(g_shared, sizeof g_shared);
    reader.join();
    return read == sizeof g_shared ? 0 : 1;
}

// Qt Core frees storage, growing the array, that another thread read through an inline
// accessor.
int freeByQt() {
    auto* bytes = new QByteArray(sizeof g_shared, 'f');
    std::thread reader([bytes] {
        std::printf("%c\n", bytes->at(1));
        signalFirstDone();
    });
    waitForFirst();
    bytes->append(QByteArray(4096, 'g'));
    reader.join();
    delete bytes;
    return 0;
}

int g_pressedAt = 0;

// A window whose press handler, run by Qt Gui's event delivery, writes a word another thread
// reads.
class PressWindow : public QWindow {
protected:
    void mousePressEvent(QMouseEvent*) override { g_pressedAt = 1; }
};

int inputEventByQt(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    PressWindow window;
    window.resize(40, 40);
    window.show();
    std::thread reader([] {
        std::printf("%d\n", g_pressedAt);
        signalFirstDone();
    });
    waitForFirst();
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(10, 10));
    reader.join();
    return 0;
}

// A value handed over through a QWaitCondition: the wait condition's own lock inside Qt Core
// orders it, and the sanitizer sees that lock only while the lock calls Qt Core makes are
// checked. The consumer is inside wait() before the producer takes the lock, so the hand-over
// always passes through the wait condition's lock. (A QMutex would not do: its inline lock is
// annotated for the sanitizer, the unlock inside Qt Core is not.)
int orderedByQtWaitCondition() {
    QReadWriteLock lock;
    QWaitCondition handedOver;
    std::atomic<bool> waiting{false};
    std::atomic<bool> ready{false};
    int value = 0;
    std::thread producer([&] {
        while (!waiting.load(std::memory_order_relaxed)) {
            std::this_thread::yield();
        }
        lock.lockForWrite();
        value = 42;
        ready.store(true, std::memory_order_relaxed);
        lock.unlock();
        handedOver.wakeAll();
    });
    lock.lockForWrite();
    waiting.store(true, std::memory_order_relaxed);
    while (!ready.load(std::memory_order_relaxed)) {
        handedOver.wait(&lock);
    }
    lock.unlock();
    const int seen = value;
    producer.join();
    return seen == 42 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view which = argc > 1 ? argv[1] : "";
    if (which == "copy") {
        return copyByQt();
    }
    if (which == "gui-copy") {
        return copyByQtGui();
    }
    if (which == "fill") {
        return fillByQt();
    }
    if (which == "free") {
        return freeByQt();
    }
    if (which == "input-event") {
        return inputEventByQt(argc, argv);
    }
    if (which == "wait-condition") {
        return orderedByQtWaitCondition();
    }
    std::fprintf(stderr, "usage: %s copy|gui-copy|fill|free|input-event|wait-condition\n", argv[0]);
    return 2;
}
