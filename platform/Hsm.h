#pragma once

#include <cstdint>

namespace vexa::platform {

// A small hierarchical state machine engine. A state is a plain function; it answers an
// event either by handling it (returns HsmHandled) or by naming its parent state (the
// engine then offers the event to the parent, up to `Hsm::top`, which ignores everything).
// Signal 0 asks a state for its parent; every state must answer it with its parent.
class Hsm;
struct HsmEvent;
struct HsmParent;
using HsmState = HsmParent (*)(Hsm& me, const HsmEvent& e);

struct HsmParent {
    HsmState state = nullptr;
};

constexpr HsmParent HsmHandled{};

enum HsmSignal : uint16_t {
    kHsmParentSignal = 0, // "name your parent"
    kHsmInitSignal = 1,   // initial transition: a state may name a child to enter
    kHsmEntrySignal = 2,
    kHsmExitSignal = 3,
    kHsmUserSignal = 4, // first signal free for users
};

struct HsmEvent {
    uint16_t signal = 0;
    uint8_t reserved[2] = {0, 0};
};

// Called when the engine is used against its contract (file and line of the check). The
// handler is not expected to return; when it does, the program is aborted.
using HsmAssertionHandler = void (*)(const char* file, int line);
void setHsmAssertionHandler(HsmAssertionHandler handler);

class Hsm {
public:
    static constexpr int kMaxDepth = 8;

    // `initial` is the initial pseudostate: it may take actions and must name the first
    // state with initialTransition().
    explicit Hsm(HsmState initial);
    virtual ~Hsm();
    Hsm(const Hsm&) = delete;
    Hsm& operator=(const Hsm&) = delete;

    // Stores the owner, runs the initial pseudostate, enters the state it names and follows
    // the initial transitions downward.
    void init(const HsmEvent& e, void* owner);

    // Offers the event to the current state and then to its ancestors until one handles it.
    void dispatch(const HsmEvent& e);

    // From inside a handler during dispatch: leaves the current state up to the least common
    // ancestor of the handling state and `target`, enters down to `target` and follows its
    // initial transitions. A transition to the handling state itself leaves and re-enters it;
    // a transition to an ancestor of the handling state does not re-enter that ancestor.
    void transition(HsmState target);

    // From inside a state's handler for kHsmInitSignal (or the initial pseudostate): the
    // descendant to enter next.
    void initialTransition(HsmState target);

    HsmState state() const { return m_state; }
    bool isIn(HsmState state) const;
    void* owner() const { return m_owner; }

    // Handles every signal by ignoring it.
    static HsmParent top(Hsm& me, const HsmEvent& e);

protected:
    static void fail(const char* file, int line);

private:
    HsmState parentOf(HsmState s);
    void trigger(HsmState s, uint16_t signal);
    void enterChain(HsmState from, HsmState to); // enters below `from` down to `to`
    HsmState drillDown(HsmState s);

    HsmState m_initial;
    HsmState m_state = nullptr;  // current (innermost) state
    HsmState m_source = nullptr; // state whose handler is running during dispatch
    HsmState m_initTarget = nullptr;
    void* m_owner = nullptr;
    bool m_dispatching = false;
    bool m_transitionTaken = false;
    bool m_inInit = false;
    bool m_inAction = false; // inside an entry or exit action
};

} // namespace vexa::platform
