#pragma once

#include "core/PromptRouter.h"

#include <QObject>

#include <string>

class ProgressDialog;

// Turns the prompt router's requests into the program's message boxes, question boxes and
// its one progress dialog. Registers itself with the router when made and unregisters when
// destroyed. Lives on the GUI thread; a request from another thread is carried out there
// while the asking thread waits for the answer, so the GUI thread must not wait for that
// thread meanwhile. The handler is destroyed on the GUI thread once no other thread is inside
// one of its requests; a request still queued then answers false.
class GUIPromptRouterHandler : public IPromptRouterHandler {
public:
    explicit GUIPromptRouterHandler(PromptRouter& router);
    virtual ~GUIPromptRouterHandler();
    GUIPromptRouterHandler(const GUIPromptRouterHandler&) = delete;
    GUIPromptRouterHandler& operator=(const GUIPromptRouterHandler&) = delete;

    bool showMessage(const std::string& text, int kind) override;
    bool askQuestion(const std::string& text, int kind, int& answer) override;
    bool beginProgress(int id, int minimum, int maximum, const std::string& title,
                       const std::string& caption, bool cancellable, bool modal) override;
    bool setProgressStep(int id, int n) override;
    bool stepProgress(int id, const std::string& label) override;
    bool setProgress(int id, int value, const std::string& label) override;
    bool setProgressLabel(int id, const std::string& label) override;
    bool isProgressCancelled(int id, bool& cancelled) override;
    bool endProgress(int id) override;

    // The dialog shown now, or null.
    ProgressDialog* progressDialog() const { return m_progressDialog; }

private:
    template <class F> bool onGuiThread(F f);

    PromptRouter& m_router;
    QObject* const m_context; // receiver of the calls from other threads
    ProgressDialog* m_progressDialog = nullptr;
};
