#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tapdrv::testing {

// A pseudo-terminal pair: the slave side stands in for a COM port, a thread on the
// master side plays the chip or the serial cable. The peer keeps a slave descriptor
// open, so the terminal survives the port being closed and opened again.
class PtyPeer {
public:
    // One exchange: once `expect` bytes have arrived, they are handed to `answer` and
    // what it returns is sent back.
    struct Step {
        std::size_t expect;
        std::function<std::string(const std::string& received)> answer;
    };
    // What happens to bytes that arrive after the last step.
    enum class Tail { Echo, Swallow };

    static Step echo(std::size_t count) {
        return {count, [](const std::string& in) { return in; }};
    }
    static Step reply(std::size_t count, std::string bytes) {
        return {count, [bytes](const std::string&) { return bytes; }};
    }

    PtyPeer() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        char name[128] = {};
        ::ptsname_r(m_master, name, sizeof name);
        m_slavePath = name;
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        // Raw from the start, so nothing the peer sends is echoed by the terminal itself.
        termios state{};
        ::tcgetattr(m_slave, &state);
        ::cfmakeraw(&state);
        ::tcsetattr(m_slave, TCSANOW, &state);
    }

    ~PtyPeer() {
        stop();
        if (m_slave >= 0) {
            ::close(m_slave);
        }
        if (m_master >= 0) {
            ::close(m_master);
        }
    }

    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    void start(std::vector<Step> steps, Tail tail = Tail::Swallow) {
        m_steps = std::move(steps);
        m_tail = tail;
        m_thread = std::thread([this] { run(); });
    }

    void stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    const std::string& slavePath() const { return m_slavePath; }

    // Everything the port sent so far.
    std::string received() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    std::size_t stepsDone() const { return m_stepsDone; }

    termios slaveState() const {
        termios state{};
        ::tcgetattr(m_slave, &state);
        return state;
    }

    // Sends bytes to the port at once, from the test's thread.
    void sendNow(const std::string& bytes) { writeAll(bytes); }

    // Waits until bytes sent to the port are waiting in its input queue.
    bool inputPending() const {
        pollfd entry{m_slave, POLLIN, 0};
        return ::poll(&entry, 1, 2000) == 1;
    }

private:
    void run() {
        std::string pending;
        while (!m_stop) {
            pollfd entry{m_master, POLLIN, 0};
            if (::poll(&entry, 1, 5) == 1 && (entry.revents & POLLIN) != 0) {
                char chunk[4096];
                const ssize_t got = ::read(m_master, chunk, sizeof chunk);
                if (got > 0) {
                    pending.append(chunk, static_cast<std::size_t>(got));
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_received.append(chunk, static_cast<std::size_t>(got));
                }
            }
            std::size_t done = m_stepsDone;
            while (done < m_steps.size() && pending.size() >= m_steps[done].expect) {
                const std::string taken = pending.substr(0, m_steps[done].expect);
                pending.erase(0, taken.size());
                writeAll(m_steps[done].answer(taken));
                m_stepsDone = ++done;
            }
            if (done == m_steps.size() && !pending.empty()) {
                if (m_tail == Tail::Echo) {
                    writeAll(pending);
                }
                pending.clear();
            }
        }
    }

    void writeAll(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size() && !m_stop) {
            const ssize_t written = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (written > 0) {
                done += static_cast<std::size_t>(written);
            } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                pollfd entry{m_master, POLLOUT, 0};
                ::poll(&entry, 1, 5);
            }
        }
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::vector<Step> m_steps;
    Tail m_tail = Tail::Swallow;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_stepsDone{0};
    mutable std::mutex m_mutex;
    std::string m_received;
};

} // namespace tapdrv::testing
