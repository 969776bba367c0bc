/*
 * Tests OutputBroker, which keeps a queue of text messages with level and time for each channel,
 * caps each channel at a limit, and notifies registered listeners of new messages, drops and limit
 * changes. RecordingListener records every callback and can run a hook inside onMessage. With the
 * hook, tests post or unregister from inside a notification, or block a notification on another
 * thread. Tests cover the line feed postMessage adds, copying the oldest lines, channel filters,
 * the trim rule above the limit, the limit floor, registration rules, reentrancy, removal waiting
 * for a running notification, and concurrent posting.
 */
#include "core/OutputBroker.h"

#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using vexa::platform::Event;

namespace {

// Records every notification; an optional hook runs inside onMessage.
class RecordingListener : public IOutputBrokerListener {
public:
    // One onMessagesDropped call: the broker that dropped lines, its channel and how many lines it
    // removed.
    struct Dropped {
        OutputBroker* broker;
        std::string channel;
        uint32_t count;
    };

    void onMessage(const std::string& channel, const OutputMessage& message) override {
        messages.emplace_back(channel, message.text);
        if (hook) {
            hook(channel, message);
        }
    }
    void onMessagesDropped(OutputBroker* broker, const std::string& channel,
                           uint32_t count) override {
        dropped.push_back({broker, channel, count});
    }
    void onChannelLimitChanged(const std::string& channel, uint32_t limit) override {
        limits.emplace_back(channel, limit);
    }

    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<Dropped> dropped;
    std::vector<std::pair<std::string, uint32_t>> limits;
    // Runs after the message is recorded, so a hook that reacts to its own notification finds that
    // notification already counted.
    std::function<void(const std::string&, const OutputMessage&)> hook;
};

// Only the required operation; the others keep their defaults.
class MinimalListener : public IOutputBrokerListener {
public:
    // Overrides only onMessage, so the interface's other notifications must have default bodies
    // for this to compile and be registered.
    void onMessage(const std::string&, const OutputMessage&) override { ++count; }
    int count = 0;
};

// Copies a channel's messages through getMessages. A count of 0 asks for all, and a nonzero count
// asks for that many of the oldest lines, capped by what is stored.
std::vector<std::string> texts(const OutputBroker& broker, const std::string& channel,
                               uint32_t count = 0) {
    OutputMessageQueue queue;
    broker.getMessages(channel, queue, count);
    std::vector<std::string> out;
    for (const OutputMessage& m : queue) {
        out.push_back(m.text);
    }
    return out;
}

// postMessage appends a line feed unless the first non-blank character is a line feed: "Done\n"
// still gains a second one, and empty text becomes "\n".
TEST(OutputBroker, PostMessageEndsTheLineUnlessItStartsWithALineFeed) {
    const struct {
        std::string posted;
        std::string stored;
    } cases[] = {
        {"Done", "Done\n"},       {"\nDone", "\nDone"}, {"Done\n", "Done\n\n"},
        {"  \nDone", "  \nDone"}, {"", "\n"},
    };
    for (const auto& c : cases) {
        OutputBroker broker;
        broker.postMessage(kOutputChannelMessages, c.posted, OutputInformation);
        EXPECT_EQ(texts(broker, "Messages"), std::vector<std::string>{c.stored}) << c.posted;
    }
}

TEST(OutputBroker, StoresLevelAndTimeAndCopiesTheOldestLines) {
    OutputBroker broker;
    // The time is taken when the message is added, so it must fall between the clock readings
    // taken before and after.
    const std::time_t before = std::time(nullptr);
    broker.addMessage("Messages", "one", OutputWarning);
    broker.addMessage("Messages", "two", OutputCritical);
    broker.addMessage("Messages", "three", OutputError);
    const std::time_t after = std::time(nullptr);

    OutputMessageQueue queue;
    broker.getMessages("Messages", queue);
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[1].text, "two");
    EXPECT_EQ(queue[1].level, OutputCritical);
    EXPECT_GE(queue[1].time, before);
    EXPECT_LE(queue[1].time, after);

    EXPECT_EQ(texts(broker, "Messages", 2), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(texts(broker, "Messages", 99).size(), 3u);
    // The queue is pre-filled with two entries, so finding it empty shows getMessages replaces its
    // contents even for an unknown channel.
    queue.assign(2, OutputMessage{});
    broker.getMessages("Unknown", queue);
    EXPECT_TRUE(queue.empty());
}

TEST(OutputBroker, FilteredListenerHearsOnlyItsChannelsButEveryDrop) {
    OutputBroker broker;
    RecordingListener buildOnly;
    RecordingListener everything;
    ASSERT_TRUE(broker.addListener(&buildOnly, {kOutputChannelBuild}, 0));
    ASSERT_TRUE(broker.addListener(&everything));
    // A channel filter limits only onMessage; drops are reported to every listener. With limit 10,
    // "m" plus ten "x" makes 11 lines, and the trim to 8, four fifths of 10, removes 3.
    broker.setChannelLimit("Messages", 10);

    broker.postMessage("Messages", "m", OutputInformation);
    broker.postMessage("Build", "b", OutputInformation);
    EXPECT_EQ(buildOnly.messages,
              (std::vector<std::pair<std::string, std::string>>{{"Build", "b\n"}}));
    EXPECT_EQ(everything.messages.size(), 2u);

    for (int i = 0; i < 10; ++i) {
        broker.addMessage("Messages", "x", OutputInformation);
    }
    ASSERT_EQ(buildOnly.dropped.size(), 1u);
    EXPECT_EQ(buildOnly.dropped[0].broker, &broker);
    EXPECT_EQ(buildOnly.dropped[0].channel, "Messages");
    EXPECT_EQ(buildOnly.dropped[0].count, 3u) << "1 over the limit of 10, and 2 more";
}

TEST(OutputBroker, TheLineOverTheLimitTrimsToFourFifths) {
    OutputBroker broker;
    RecordingListener a;
    RecordingListener b;
    broker.addListener(&a);
    broker.addListener(&b);
    EXPECT_EQ(broker.getChannelLimit("Messages"), 1000u);
    // The default limit is 1000, and reaching it exactly does not trim.
    for (int i = 1; i <= 1000; ++i) {
        broker.addMessage("Messages", std::to_string(i), OutputInformation);
    }
    EXPECT_EQ(texts(broker, "Messages").size(), 1000u);
    EXPECT_TRUE(a.dropped.empty());

    // The 1001st line trims to 800, four fifths of 1000, removing the 201 oldest ("1" to "201"),
    // so "202" is first. Each listener hears one drop of 201.
    broker.addMessage("Messages", "1001", OutputInformation);
    const std::vector<std::string> kept = texts(broker, "Messages");
    ASSERT_EQ(kept.size(), 800u);
    EXPECT_EQ(kept.front(), "202");
    EXPECT_EQ(kept.back(), "1001");
    for (const RecordingListener* l : {&a, &b}) {
        ASSERT_EQ(l->dropped.size(), 1u);
        EXPECT_EQ(l->dropped[0].count, 201u);
    }
    EXPECT_EQ(a.messages.back().second, "1001") << "the new line is told before the drop";
}

TEST(OutputBroker, ChannelLimitHasAFloorAndAChangeIsAnnouncedAndTrims) {
    OutputBroker broker;
    RecordingListener filtered;
    broker.addListener(&filtered, {"Other"}, 0);
    for (int i = 0; i < 30; ++i) {
        broker.addMessage("Messages", std::to_string(i), OutputInformation);
    }
    // A limit below 10 is raised to 10. The change reaches a listener even though its filter
    // excludes the channel. Lowering the limit trims at once: 30 lines fall to 8, so 22 are
    // dropped and "22" comes first.
    broker.setChannelLimit("Messages", 3);
    EXPECT_EQ(broker.getChannelLimit("Messages"), 10u);
    EXPECT_EQ(filtered.limits, (std::vector<std::pair<std::string, uint32_t>>{{"Messages", 10}}));
    ASSERT_EQ(filtered.dropped.size(), 1u);
    EXPECT_EQ(filtered.dropped[0].count, 22u) << "20 over the limit and 2 more";
    EXPECT_EQ(texts(broker, "Messages").front(), "22");

    broker.setChannelLimit("Messages", 10);
    // Setting the current limit again, or the default 1000 on a new channel, announces nothing; an
    // unknown channel reports 1000.
    broker.setChannelLimit("Fresh", 1000);
    EXPECT_EQ(filtered.limits.size(), 1u) << "an unchanged limit is not announced";
    EXPECT_EQ(broker.getChannelLimit("Never"), 1000u);

    MinimalListener minimal;
    broker.addListener(&minimal);
    // Raising the limit to 20 leaves the 8 lines below it, so trimChannel removes none.
    // MinimalListener gets the limit change through the interface's default body.
    broker.setChannelLimit("Messages", 20);
    broker.trimChannel("Messages");
    EXPECT_EQ(texts(broker, "Messages").size(), 8u);
}

TEST(OutputBroker, ListenersAreRegisteredOnceAndNullIsRefused) {
    OutputBroker broker;
    RecordingListener l;
    EXPECT_FALSE(broker.addListener(nullptr));
    EXPECT_FALSE(broker.removeListener(nullptr));
    // Removing a listener that was never added still returns true.
    EXPECT_TRUE(broker.removeListener(&l)) << "never registered";
    EXPECT_TRUE(broker.addListener(&l, {"Build"}, 0));
    // A second add of the same listener returns true but keeps the first record, with its
    // Build-only filter, so the Messages post below is not heard.
    EXPECT_TRUE(broker.addListener(&l));
    broker.postMessage("Messages", "ignored: the first record stays", 1);
    broker.postMessage("Build", "once", 1);
    EXPECT_EQ(l.messages.size(), 1u);
    EXPECT_TRUE(broker.removeListener(&l));
    broker.postMessage("Build", "gone", 1);
    EXPECT_EQ(l.messages.size(), 1u);
}

TEST(OutputBroker, ListenerMayPostAndUnregisterFromInsideItsNotification) {
    OutputBroker broker;
    RecordingListener echo;
    RecordingListener watcher;
    // On the Messages notification, getMessages already finds the posted line, so messages are
    // stored before listeners are called. The nested post is to Command, whose own notification
    // makes echo remove itself.
    echo.hook = [&](const std::string& channel, const OutputMessage& message) {
        if (channel == "Messages") {
            broker.postMessage("Command", "echo of " + message.text, OutputInformation);
            OutputMessageQueue seen;
            broker.getMessages("Messages", seen);
            EXPECT_EQ(seen.size(), 1u);
        } else {
            broker.removeListener(&echo);
        }
    };
    broker.addListener(&echo);
    broker.addListener(&watcher);

    broker.postMessage("Messages", "go", OutputInformation);
    // The posted text already ends in "\n" and postMessage adds another, giving two line feeds.
    // Both listeners hear "go" and the nested Command line.
    EXPECT_EQ(texts(broker, "Command"), std::vector<std::string>{"echo of go\n\n"});
    EXPECT_EQ(watcher.messages.size(), 2u);
    EXPECT_EQ(echo.messages.size(), 2u);

    broker.postMessage("Messages", "after", OutputInformation);
    EXPECT_EQ(echo.messages.size(), 2u) << "it unregistered itself";
    EXPECT_EQ(watcher.messages.size(), 3u);
}

TEST(OutputBroker, RemoveListenerWaitsForANotificationRunningOnAnotherThread) {
    OutputBroker broker;
    RecordingListener slow;
    Event entered;
    Event release;
    Event removing;
    std::atomic<bool> finished{false};
    // The hook signals that it is running, then blocks until released; finished is set only after
    // that release.
    slow.hook = [&](const std::string&, const OutputMessage&) {
        entered.set();
        release.wait(Event::kInfinite);
        finished = true;
    };
    // Filtered to Messages, so the Build post from the main thread never runs this hook.
    broker.addListener(&slow, {"Messages"}, 0);

    std::thread poster([&] { broker.postMessage("Messages", "slow", OutputInformation); });
    ASSERT_TRUE(entered.wait(Event::kInfinite));
    bool finishedWhenRemoved = false;
    std::thread remover([&] {
        removing.set();
        // finishedWhenRemoved is true only if removeListener did not return until the blocked
        // notification on the poster thread had finished.
        broker.removeListener(&slow);
        finishedWhenRemoved = finished;
    });
    ASSERT_TRUE(removing.wait(Event::kInfinite));
    // Other threads still post and read while the slow listener runs.
    broker.postMessage("Build", "meanwhile", OutputInformation);
    EXPECT_EQ(texts(broker, "Build").size(), 1u);
    release.set();
    remover.join();
    poster.join();
    EXPECT_TRUE(finishedWhenRemoved);
}

TEST(OutputBroker, ManyThreadsPostingKeepEveryLineUpToTheLimit) {
    OutputBroker broker;
    std::atomic<int> heard{0};
    MinimalListener minimal;
    broker.addListener(&minimal, {"Nobody"}, 0);
    struct Counting : IOutputBrokerListener {
        std::atomic<int>* heard;
        void onMessage(const std::string&, const OutputMessage&) override { ++*heard; }
    } counting;
    counting.heard = &heard;
    broker.addListener(&counting);
    std::vector<std::thread> threads;
    // Four threads posting 200 lines each make 800, below the default 1000, so nothing is trimmed.
    // Every post must reach counting, while minimal is filtered to a channel nobody posts to.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                broker.postMessage("Messages", "line", OutputInformation);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(heard, 800);
    EXPECT_EQ(texts(broker, "Messages").size(), 800u);
}

} // namespace
