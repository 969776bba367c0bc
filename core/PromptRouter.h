#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Kinds of showMessage.
enum PromptKind { PromptInformation = 0, PromptWarning = 1, PromptError = 2 };

// Buttons of askQuestion.
enum PromptButtons {
    PromptOkCancel = 0,
    PromptYesNo = 1,
    PromptYesNoCancel = 2,
    PromptYesNoYesToAll = 3,
    PromptYesNoNoToAll = 4,
    PromptRetryCancel = 5,
};

// Answers a handler writes to askQuestion.
enum PromptAnswer {
    PromptAnswerOk = 0,
    PromptAnswerCancel = 1,
    PromptAnswerYes = 2,
    PromptAnswerYesToAll = 3,
    PromptAnswerNo = 4,
    PromptAnswerNoToAll = 5,
    PromptAnswerRetry = 6,
};

// Shows messages, questions and progress to the user. Every operation answers true when
// the handler took the request. A handler that cannot tell which button was used leaves
// the answer unchanged.
class IPromptRouterHandler {
public:
    virtual bool showMessage(const std::string& text, int kind) = 0;
    virtual bool askQuestion(const std::string& text, int buttons, int& answer) = 0;
    virtual bool beginProgress(int id, int minimum, int maximum, const std::string& title,
                               const std::string& caption, bool cancellable, bool modal) = 0;
    virtual bool setProgressStep(int id, int step) = 0;
    // An empty label keeps the one shown.
    virtual bool stepProgress(int id, const std::string& label) = 0;
    virtual bool setProgress(int id, int value, const std::string& label) = 0;
    virtual bool setProgressLabel(int id, const std::string& label) = 0;
    virtual bool isProgressCancelled(int id, bool& cancelled) = 0;
    virtual bool endProgress(int id) = 0;

protected:
    ~IPromptRouterHandler() = default;
};

class PromptRouter;

// One progress display requested through a router. Every operation answers false once
// the request has ended.
class ProgressPrompt {
public:
    ProgressPrompt(int id, PromptRouter* router) : m_id(id), m_router(router) {}
    ProgressPrompt(const ProgressPrompt&) = delete;
    ProgressPrompt& operator=(const ProgressPrompt&) = delete;

    int id() const { return m_id; }

    bool begin(int minimum, int maximum, const std::string& title, const std::string& caption,
               bool cancellable, bool modal);
    bool setStep(int step);
    bool step(const std::string& label = std::string());
    bool setProgress(int value, const std::string& label = std::string());
    bool setLabel(const std::string& label);
    bool isCancelled(bool& cancelled);
    // Ends the request when a handler takes the end; otherwise it stays open.
    bool end();
    // Ends the request whatever the handlers answer (for error paths).
    bool endNoResult();

private:
    int m_id;
    PromptRouter* m_router;
};

// Offers each request to the registered handlers in order until one takes it. Without a
// handler every request answers false and out arguments keep what the caller preset.
// The handlers are called without any lock held, and a handler may be removed (even by
// itself) while a request is being offered: a handler removed meanwhile is not asked.
class PromptRouter {
public:
    static constexpr int kFirstProgressId = 1000;

    PromptRouter();
    virtual ~PromptRouter();
    PromptRouter(const PromptRouter&) = delete;
    PromptRouter& operator=(const PromptRouter&) = delete;

    // A handler already registered keeps its place. False for a null handler.
    bool addHandler(IPromptRouterHandler* handler);
    // False for a null handler. A handler must be removed before it is destroyed.
    bool removeHandler(IPromptRouterHandler* handler);

    bool showMessage(const std::string& text, int kind);
    bool askQuestion(const std::string& text, int buttons, int& answer);
    bool beginProgress(int id, int minimum, int maximum, const std::string& title,
                       const std::string& caption, bool cancellable, bool modal);
    bool setProgressStep(int id, int step);
    bool stepProgress(int id, const std::string& label);
    bool setProgress(int id, int value, const std::string& label);
    bool setProgressLabel(int id, const std::string& label);
    bool isProgressCancelled(int id, bool& cancelled);
    bool endProgress(int id);

    // A new request with the next id; ids are never reused by a router.
    std::unique_ptr<ProgressPrompt> createProgress();

private:
    template <class Ask> bool route(Ask ask);
    bool isRegistered(IPromptRouterHandler* handler) const;

    mutable std::mutex m_mutex; // guards the list only; never held while a handler runs
    std::vector<IPromptRouterHandler*> m_handlers;
    std::atomic<int> m_nextProgressId{kFirstProgressId};
};
