#pragma once

#include "core/Singleton.h"

class AppOptions;
class BusyStateRegistry;
class FlashData;
class OutputBroker;
class ProjectRegistry;
class PromptRouter;
class SupportSwitchMgr;
class TargetCommRegistry;

// The executable's shared services, reached through a ki::SingletonHandle<Core>. The
// settings, the busy-state registry and the flash data are taken when the holder is made;
// every other service is made by its first getter and lives until the holder goes.
//
// The getters take no lock: their first calls come from the GUI thread.
class Core : public ki::SingletonBase<Core> {
public:
    // Each throws NyNullObjectException (source "Core") when its service cannot be made;
    // the next call tries again.
    AppOptions* getAppOptions();
    OutputBroker* getOutputBroker();
    ProjectRegistry* getProjectRegistry();
    PromptRouter* getPromptRouter();
    SupportSwitchMgr* getSupportSwitchMgr();
    TargetCommRegistry* getTargetCommRegistry();

    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

protected:
    virtual ~Core();

private:
    friend class ki::SingletonBase<Core>;
    Core();

    AppOptions* m_appOptions = nullptr;
    OutputBroker* m_outputBroker = nullptr;
    ProjectRegistry* m_projectRegistry = nullptr;
    PromptRouter* m_promptRouter = nullptr;
    BusyStateRegistry* m_busyStates = nullptr;
    SupportSwitchMgr* m_supportSwitches = nullptr;
    TargetCommRegistry* m_targetRegistry = nullptr;
    FlashData* m_flashData = nullptr;
};
