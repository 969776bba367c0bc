#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Channels the program posts to; any other name is a channel too.
inline constexpr char kOutputChannelBuild[] = "Build";
inline constexpr char kOutputChannelDebugger[] = "Debugger";
inline constexpr char kOutputChannelMessages[] = "Messages";
inline constexpr char kOutputChannelCommand[] = "Command";

// Levels in use; the broker does not interpret them.
enum OutputLevel : int32_t {
    OutputInformation = 1,
    OutputWarning = 2,
    OutputError = 3,
    OutputCritical = 8,
};

struct OutputMessage {
    std::string text;
    int32_t level = 0;
    std::time_t time = 0;
};

using OutputMessageQueue = std::deque<OutputMessage>;

class OutputBroker;

class IOutputBrokerListener {
public:
    // A new line was stored in the channel.
    virtual void onMessage(const std::string& channel, const OutputMessage& message) = 0;
    // The count oldest lines of the channel are dropped.
    virtual void onMessagesDropped(OutputBroker* broker, const std::string& channel,
                                   uint32_t count);
    virtual void onChannelLimitChanged(const std::string& channel, uint32_t limit);

protected:
    ~IOutputBrokerListener() = default;
};

// Keeps a bounded, time-stamped history of text lines per channel and hands each new
// line to the registered listeners. Listeners are called on the posting thread after the
// broker has let go of its lock, so a listener may post, read or unregister from inside a
// notification. removeListener returns only when no other thread is still inside one of
// the removed listener's notifications, so the listener may be destroyed right after it.
class OutputBroker {
public:
    static constexpr uint32_t kDefaultLimit = 1000;
    static constexpr uint32_t kMinimumLimit = 10;

    OutputBroker();
    ~OutputBroker();
    OutputBroker(const OutputBroker&) = delete;
    OutputBroker& operator=(const OutputBroker&) = delete;

    // Stores the text with a line feed added, unless the text trimmed of blanks begins
    // with a line feed.
    void postMessage(const std::string& channel, const std::string& text, int32_t level);
    void addMessage(const std::string& channel, const std::string& text, int32_t level);

    // Registers for every channel, or only for the given ones. A listener already
    // registered keeps its record. False for a null listener.
    bool addListener(IOutputBrokerListener* listener, uint16_t flags = 0);
    bool addListener(IOutputBrokerListener* listener, const std::set<std::string>& channels,
                     uint16_t flags = 0);
    // False for a null listener, true otherwise.
    bool removeListener(IOutputBrokerListener* listener);

    uint32_t getChannelLimit(const std::string& channel) const;
    // A limit below 10 becomes 10; a change is announced and the channel trimmed.
    void setChannelLimit(const std::string& channel, uint32_t limit);

    // Copies of the channel's oldest count lines (all of them when count is 0).
    void getMessages(const std::string& channel, OutputMessageQueue& out, uint32_t count = 0) const;

    // When the channel holds more lines than its limit, drops the excess and a fifth of
    // the limit besides, oldest first.
    void trimChannel(const std::string& channel);

private:
    struct Listener {
        IOutputBrokerListener* listener = nullptr;
        std::set<std::string> channels;
        uint16_t flags = 0;
        bool removed = false;
        std::vector<std::thread::id> callers; // threads inside one of its notifications
    };
    using ListenerList = std::vector<std::shared_ptr<Listener>>;

    // Both run with m_mutex held.
    uint32_t trimLocked(const std::string& channel);
    uint32_t limitLocked(const std::string& channel) const;

    // Calls each listener still registered, without the lock.
    template <class Call> void notify(const ListenerList& listeners, Call call);

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::map<std::string, OutputMessageQueue> m_histories;
    std::map<std::string, uint32_t> m_limits;
    ListenerList m_listeners;
};
