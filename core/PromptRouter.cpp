/*
 * Routes user prompts (messages, questions and progress displays) to a list of handlers. Each
 * request is offered to the handlers in order until one answers true. route walks a copy of the
 * list taken under the mutex and skips handlers removed in the meantime. ProgressPrompt holds an
 * id issued by createProgress and forwards each of its calls to the router with that id. After a
 * successful end it detaches from the router.
 */
#include "core/PromptRouter.h"

#include <algorithm>

bool ProgressPrompt::begin(int minimum, int maximum, const std::string& title,
                           const std::string& caption, bool cancellable, bool modal) {
    // A prompt with no router, for example one that has already ended, answers false without
    // asking anyone.
    return m_router != nullptr &&
           m_router->beginProgress(m_id, minimum, maximum, title, caption, cancellable, modal);
}

bool ProgressPrompt::setStep(int step) {
    return m_router != nullptr && m_router->setProgressStep(m_id, step);
}

bool ProgressPrompt::step(const std::string& label) {
    return m_router != nullptr && m_router->stepProgress(m_id, label);
}

bool ProgressPrompt::setProgress(int value, const std::string& label) {
    return m_router != nullptr && m_router->setProgress(m_id, value, label);
}

bool ProgressPrompt::setLabel(const std::string& label) {
    return m_router != nullptr && m_router->setProgressLabel(m_id, label);
}

bool ProgressPrompt::isCancelled(bool& cancelled) {
    return m_router != nullptr && m_router->isProgressCancelled(m_id, cancelled);
}

bool ProgressPrompt::end() {
    // If no handler takes the end, the router is kept, so end can be called again.
    if (m_router == nullptr || !m_router->endProgress(m_id)) {
        return false;
    }
    m_router = nullptr;
    return true;
}

bool ProgressPrompt::endNoResult() {
    if (m_router == nullptr) {
        return false;
    }
    const bool handled = m_router->endProgress(m_id);
    // Detaching happens whatever the handlers answered, so any later call on this prompt returns
    // false.
    m_router = nullptr;
    return handled;
}

PromptRouter::PromptRouter() = default;

PromptRouter::~PromptRouter() = default;

bool PromptRouter::addHandler(IPromptRouterHandler* handler) {
    if (handler == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A duplicate is ignored and the existing order is kept.
    if (std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end()) {
        m_handlers.push_back(handler);
    }
    return true;
}

bool PromptRouter::removeHandler(IPromptRouterHandler* handler) {
    if (handler == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every occurrence is erased. A handler that was not registered still gives true.
    m_handlers.erase(std::remove(m_handlers.begin(), m_handlers.end(), handler), m_handlers.end());
    return true;
}

bool PromptRouter::isRegistered(IPromptRouterHandler* handler) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_handlers.begin(), m_handlers.end(), handler) != m_handlers.end();
}

// A question may run a dialog's event loop, during which windows close and remove their
// handlers: the list is walked as a copy and a handler removed meanwhile is passed over.
template <class Ask> bool PromptRouter::route(Ask ask) {
    std::vector<IPromptRouterHandler*> handlers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handlers = m_handlers;
    }
    for (IPromptRouterHandler* handler : handlers) {
        // The handler is checked again under the lock, because an earlier handler's dialog may
        // have removed it. The first handler that answers true ends the walk.
        if (isRegistered(handler) && ask(handler)) {
            return true;
        }
    }
    return false;
}

bool PromptRouter::showMessage(const std::string& text, int kind) {
    return route([&](IPromptRouterHandler* h) { return h->showMessage(text, kind); });
}

bool PromptRouter::askQuestion(const std::string& text, int buttons, int& answer) {
    // When no handler takes the question, answer keeps whatever value the caller set beforehand.
    return route([&](IPromptRouterHandler* h) { return h->askQuestion(text, buttons, answer); });
}

bool PromptRouter::beginProgress(int id, int minimum, int maximum, const std::string& title,
                                 const std::string& caption, bool cancellable, bool modal) {
    return route([&](IPromptRouterHandler* h) {
        return h->beginProgress(id, minimum, maximum, title, caption, cancellable, modal);
    });
}

bool PromptRouter::setProgressStep(int id, int step) {
    return route([&](IPromptRouterHandler* h) { return h->setProgressStep(id, step); });
}

bool PromptRouter::stepProgress(int id, const std::string& label) {
    return route([&](IPromptRouterHandler* h) { return h->stepProgress(id, label); });
}

bool PromptRouter::setProgress(int id, int value, const std::string& label) {
    return route([&](IPromptRouterHandler* h) { return h->setProgress(id, value, label); });
}

bool PromptRouter::setProgressLabel(int id, const std::string& label) {
    return route([&](IPromptRouterHandler* h) { return h->setProgressLabel(id, label); });
}

bool PromptRouter::isProgressCancelled(int id, bool& cancelled) {
    return route([&](IPromptRouterHandler* h) { return h->isProgressCancelled(id, cancelled); });
}

bool PromptRouter::endProgress(int id) {
    return route([&](IPromptRouterHandler* h) { return h->endProgress(id); });
}

std::unique_ptr<ProgressPrompt> PromptRouter::createProgress() {
    // The atomic post-increment gives the first prompt id 1000 and the next 1001, and concurrent
    // calls never share an id.
    return std::make_unique<ProgressPrompt>(m_nextProgressId++, this);
}
