#include "tests/driver/DriverTestFixture.h"

#include "driver/session/TargetEvents.h"

class TargetEventsTest : public DriverCoreTest {};

// The box goes up to the program, which shows it from its own window; a host that does
// not take it leaves it to the dialog backend. Either way the terminate notice follows.
TEST_F(TargetEventsTest, EventsInformTheUserAndEndTheSessionWhenTheTargetIsLost) {
    struct Case {
        int32_t event;
        const char* caption; // null: no box
        bool terminates;
    };
    const Case cases[] = {
        {1, nullptr, false},
        {2, nullptr, false},
        {3, "Target Not Responding", true},
        {4, "Halt Mode", false},
        {5, "Target Power Monintor", true},
        {6, "Stop Mode", false},
        {7, nullptr, false},
    };
    set_session_state(1);
    for (bool programTakesBoxes : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "event " << c.event << ", program takes boxes " << programTakesBoxes);
            ScriptedDialogs dialogs;
            upward_log::clear();
            upward_log::takeEventBoxes(programTakesBoxes);
            eid_event_callback(c.event);
            const auto records = upward_log::records();
            ASSERT_EQ(records.size(), (c.caption ? 1u : 0u) + (c.terminates ? 1u : 0u));
            const auto boxes = dialogs.boxes();
            ASSERT_EQ(boxes.size(), c.caption && !programTakesBoxes ? 1u : 0u);
            if (c.caption) {
                // The box first, then the notice, as the user reads them.
                EXPECT_TRUE(records[0].isEventBox());
                EXPECT_EQ(records[0].caption, c.caption);
                EXPECT_TRUE(records[0].taskModal);
                if (!programTakesBoxes) {
                    EXPECT_EQ(boxes[0].caption, c.caption);
                    EXPECT_EQ(boxes[0].text, records[0].text);
                    EXPECT_EQ(boxes[0].buttons, BoxButtons::Ok);
                }
            }
            EXPECT_EQ(upward_log::terminateCount(), c.terminates ? 1 : 0);
            EXPECT_EQ(records.empty() ? false : records.back().isTerminate(), c.terminates);
        }
    }
    // The program ends the session with TERMINATE_TARGET; the callback leaves it open.
    EXPECT_EQ(get_session_state(), 1);
    set_dialog_backend_for_testing(&m_dialogs);
}

TEST_F(TargetEventsTest, StoppedTargetSetsTheStopEvent) {
    eid_event_callback(EID_EVENT_STOPPED); // before the events exist: nothing
    create_session_events();
    eid_event_callback(EID_EVENT_STOPPED);
    EXPECT_TRUE(session_event(SessionEvent::Stop)->isSet());
    EXPECT_FALSE(session_event(SessionEvent::Abort)->isSet());
    EXPECT_TRUE(m_dialogs.boxes().empty());
}

TEST_F(TargetEventsTest, CommunicationLossWakesTheRunAndClosesTheSession) {
    create_session_events();
    set_session_state(1);
    eid_communication_loss_callback();
    EXPECT_TRUE(session_event(SessionEvent::Abort)->isSet());
    EXPECT_EQ(get_session_state(), 0);
    EXPECT_EQ(upward_log::terminateCount(), 1);
    const auto boxes = m_dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Communication loss");
    EXPECT_FALSE(boxes[0].taskModal);
    const auto sent = upward_log::eventBoxes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].caption, "Communication loss");
    EXPECT_EQ(sent[0].text, boxes[0].text);
    EXPECT_FALSE(sent[0].taskModal);
}
