/*
 * Runs a hierarchical state machine whose states are plain functions. parentOf asks a state for
 * its parent with signal 0. dispatch walks from the current state up through its parents until a
 * handler returns HsmHandled or takes a transition. transition exits up to the least common
 * ancestor, enters down to the target, and then drillDown follows initial transitions. The flags
 * m_dispatching, m_inInit, m_inAction and m_transitionTaken record where the engine is, so
 * HSM_REQUIRE can reject calls made in the wrong context. init must run once before any dispatch.
 */
#include "platform/Hsm.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vexa::platform {

namespace {

void defaultAssertionHandler(const char* file, int line) {
    std::fprintf(stderr, "Assertion failed in %s, line %d\n", file, line);
}

// Atomic so the handler can be replaced from any thread; by default it prints the file and line to
// stderr.
std::atomic<HsmAssertionHandler> g_assertionHandler{&defaultAssertionHandler};

// Sets a flag for the length of a scope (entry/exit actions, initial transitions).
class FlagScope {
public:
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};

} // namespace

// The do-while wrapper makes the check behave as a single statement. fail never returns.
#define HSM_REQUIRE(condition)                                                                     \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fail(__FILE__, __LINE__);                                                              \
        }                                                                                          \
    } while (0)

void setHsmAssertionHandler(HsmAssertionHandler handler) {
    // Passing null restores the default handler.
    g_assertionHandler.store(handler != nullptr ? handler : &defaultAssertionHandler);
}

Hsm::Hsm(HsmState initial) : m_initial(initial) {
    HSM_REQUIRE(initial != nullptr);
}

Hsm::~Hsm() = default;

void Hsm::fail(const char* file, int line) {
    g_assertionHandler.load()(file, line);
    // Aborting after the handler means fail never returns, even when the handler does.
    std::abort();
}

// top answers every signal, including the parent query, with HsmHandled, whose state is null. A
// null parent is what ends every upward walk.
HsmParent Hsm::top(Hsm&, const HsmEvent&) {
    return HsmHandled;
}

HsmState Hsm::parentOf(HsmState s) {
    static const HsmEvent query{kHsmParentSignal, {0, 0}};
    return s(*this, query).state;
}

void Hsm::trigger(HsmState s, uint16_t signal) {
    const HsmEvent e{signal, {0, 0}};
    // m_inAction stays set while an entry or exit action runs, so transition() called from inside
    // one fails its check.
    FlagScope busy(m_inAction);
    s(*this, e);
}

bool Hsm::isIn(HsmState state) const {
    Hsm& self = const_cast<Hsm&>(*this);
    int depth = 0;
    // The depth limit stops the walk after kMaxDepth+1 states, so a cycle of parents yields false
    // instead of looping.
    for (HsmState s = m_state; s != nullptr && depth <= kMaxDepth; s = self.parentOf(s), ++depth) {
        if (s == state) {
            return true;
        }
    }
    return false;
}

void Hsm::enterChain(HsmState from, HsmState to) {
    HsmState path[kMaxDepth];
    int n = 0;
    // Collects states from `to` upward until it reaches `from`, then enters them outermost first.
    // For example, from top to C with ancestors B and A, path is C,B,A and entry runs in A, B, C
    // order, with m_state set to each state before its entry action.
    for (HsmState s = to; s != from; s = parentOf(s)) {
        // A state that is not below `from` runs into the top (null parent).
        HSM_REQUIRE(s != nullptr && n < kMaxDepth);
        path[n++] = s;
    }
    while (n > 0) {
        m_state = path[--n];
        trigger(m_state, kHsmEntrySignal);
    }
}

HsmState Hsm::drillDown(HsmState s) {
    for (int depth = 0;; ++depth) {
        HSM_REQUIRE(depth <= kMaxDepth);
        // Cleared before asking, so a state that names no child leaves null here and the drill
        // stops at that state.
        m_initTarget = nullptr;
        {
            FlagScope init(m_inInit);
            const HsmEvent e{kHsmInitSignal, {0, 0}};
            s(*this, e);
        }
        HsmState child = m_initTarget;
        m_initTarget = nullptr;
        if (child == nullptr) {
            return s;
        }
        // The child must lie strictly below s, otherwise enterChain reaches a null parent and
        // fails its check.
        HSM_REQUIRE(child != s);
        enterChain(s, child);
        s = child;
    }
}

void Hsm::initialTransition(HsmState target) {
    // At most one initialTransition per init handler, and only while that handler runs.
    HSM_REQUIRE(m_inInit && target != nullptr && m_initTarget == nullptr);
    m_initTarget = target;
}

void Hsm::init(const HsmEvent& e, void* owner) {
    // init may run only once, because it requires that no state has been entered yet.
    HSM_REQUIRE(m_state == nullptr && !m_dispatching);
    m_owner = owner;
    m_initTarget = nullptr;
    {
        FlagScope init(m_inInit);
        m_initial(*this, e);
    }
    HsmState first = m_initTarget;
    m_initTarget = nullptr;
    HSM_REQUIRE(first != nullptr);
    // Starting from top makes enterChain run the entry actions of first and of all its ancestors,
    // outermost first.
    m_state = &Hsm::top;
    enterChain(&Hsm::top, first);
    m_state = drillDown(first);
}

void Hsm::dispatch(const HsmEvent& e) {
    HSM_REQUIRE(m_state != nullptr && !m_dispatching);
    m_dispatching = true;
    m_transitionTaken = false;
    int depth = 0;
    for (HsmState s = m_state; s != nullptr; ++depth) {
        HSM_REQUIRE(depth <= kMaxDepth);
        // m_source tells transition() which handler took the transition.
        m_source = s;
        HsmParent parent = s(*this, e);
        // Once a transition is taken, the parent returned by that handler is ignored and the event
        // goes no further.
        if (m_transitionTaken) {
            break;
        }
        s = parent.state;
    }
    m_source = nullptr;
    m_dispatching = false;
}

void Hsm::transition(HsmState target) {
    // Allowed only from a dispatch handler, once per dispatch, and never from entry, exit or init
    // handlers.
    HSM_REQUIRE(m_dispatching && !m_transitionTaken && !m_inAction && !m_inInit);
    HSM_REQUIRE(target != nullptr);
    m_transitionTaken = true;

    // Leave the states below the one whose handler took the transition.
    for (HsmState s = m_state; s != m_source;) {
        HSM_REQUIRE(s != nullptr);
        trigger(s, kHsmExitSignal);
        s = parentOf(s);
        m_state = s;
    }

    if (target == m_source) {
        trigger(m_source, kHsmExitSignal);
        m_state = parentOf(m_source);
        enterChain(m_state, target);
    } else {
        // Ancestors of the target, the target first.
        HsmState chain[kMaxDepth + 1];
        int n = 0;
        // The chain runs up to and including top, because top's parent is null. For a target D
        // with parent A, chain is D, A, top.
        for (HsmState s = target; s != nullptr; s = parentOf(s)) {
            HSM_REQUIRE(n <= kMaxDepth);
            chain[n++] = s;
        }
        auto indexInChain = [&](HsmState s) {
            for (int i = 0; i < n; ++i) {
                if (chain[i] == s) {
                    return i;
                }
            }
            return -1;
        };
        HsmState s = m_source;
        int lca = indexInChain(s);
        // Exits upward from the source until it reaches a state in the chain, which is the least
        // common ancestor. If the target is the source's parent, lca becomes 0: the source is
        // exited, nothing is entered, and drillDown reruns the target's initial transition.
        while (lca < 0) {
            trigger(s, kHsmExitSignal);
            s = parentOf(s);
            HSM_REQUIRE(s != nullptr);
            m_state = s;
            lca = indexInChain(s);
        }
        m_state = s;
        // Enters from just below the common ancestor down to the target, outermost first.
        for (int i = lca - 1; i >= 0; --i) {
            m_state = chain[i];
            trigger(m_state, kHsmEntrySignal);
        }
    }
    m_state = drillDown(target);
}

} // namespace vexa::platform
