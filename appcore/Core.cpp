/*
 * Owns the executable's shared services. Each getter makes its service on first use through make
 * and keeps it until the Core goes away, while the constructor takes the settings and the
 * busy-state and flash-data singletons up front. The destructor tears everything down in a fixed
 * order: the settings go first so they are saved, and services are unhooked from the project model
 * before they are deleted. Flash-data listeners are detached before the project registry goes, and
 * the singletons it took are released rather than deleted.
 */
#include "appcore/Core.h"

#include "appcore/AppOptions.h"
#include "core/BusyState.h"
#include "core/OutputBroker.h"
#include "core/PromptRouter.h"
#include "core/SupportSwitchMgr.h"
#include "core/shared/NyException.h"
#include "driverif/TargetCommRegistry.h"
#include "flash/FlashData.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "project/model/ProjectServices.h"

#include <new>

namespace {

// Makes the service, or throws the getter's exception when it cannot be made.
template <class T> T* make(T*& member, const char* objectName) {
    // Only an allocation failure is caught here. The member stays null, the exception reaches the
    // caller, and the next call tries again; any other exception from T's constructor passes
    // through unchanged.
    if (member == nullptr) {
        try {
            member = new T();
        } catch (const std::bad_alloc&) {
            member = nullptr;
        }
        if (member == nullptr) {
            throw NyNullObjectException(objectName, "Core");
        }
    }
    return member;
}

// Services about to be deleted must not stay installed for the project model.
void uninstall(OutputBroker* output, ProjectRegistry* projects, PromptRouter* prompts,
               TargetCommRegistry* targets) {
    ProjectServices services = projectServices();
    // Kept so that setProjectServices is called only when at least one installed pointer was one
    // of the services given here.
    const ProjectServices before = services;
    if (output != nullptr && services.output == output) {
        services.output = nullptr;
    }
    if (projects != nullptr && services.projects == projects) {
        services.projects = nullptr;
    }
    if (prompts != nullptr && services.prompts == prompts) {
        services.prompts = nullptr;
    }
    if (targets != nullptr && services.targets == targets) {
        services.targets = nullptr;
    }
    if (services.output != before.output || services.projects != before.projects ||
        services.prompts != before.prompts || services.targets != before.targets) {
        setProjectServices(services);
    }
}

} // namespace

Core::Core() {
    try {
        m_appOptions = new AppOptions();
    } catch (const std::bad_alloc&) {
        // Left null; getAppOptions makes it again on demand.
        m_appOptions = nullptr;
    }
    m_busyStates = BusyStateRegistry::instance();
    m_flashData = FlashData::instance();
}

Core::~Core() {
    delete m_appOptions; // saves the settings first
    m_appOptions = nullptr;
    // Runs before any delete below, so the project model never holds a pointer to a deleted
    // service.
    uninstall(m_outputBroker, m_projectRegistry, m_promptRouter, m_targetRegistry);
    delete m_outputBroker;
    m_outputBroker = nullptr;
    if (m_projectRegistry != nullptr) {
        // The flash data outlives the registry; its listeners must not point into it.
        if (m_flashData != nullptr && m_flashData->followedRegistry() == m_projectRegistry) {
            m_flashData->detachListeners();
        }
        delete m_projectRegistry;
        m_projectRegistry = nullptr;
    }
    delete m_promptRouter;
    m_promptRouter = nullptr;
    if (m_busyStates != nullptr) {
        // The singletons taken by instance() in the constructor are handed back with release(),
        // never deleted here.
        BusyStateRegistry::release();
        m_busyStates = nullptr;
    }
    delete m_supportSwitches;
    m_supportSwitches = nullptr;
    delete m_targetRegistry;
    m_targetRegistry = nullptr;
    if (m_flashData != nullptr) {
        FlashData::release();
        m_flashData = nullptr;
    }
}

AppOptions* Core::getAppOptions() {
    return make(m_appOptions, "AppOptions");
}

OutputBroker* Core::getOutputBroker() {
    return make(m_outputBroker, "OutputBroker");
}

ProjectRegistry* Core::getProjectRegistry() {
    return make(m_projectRegistry, "ProjectRegistry");
}

PromptRouter* Core::getPromptRouter() {
    return make(m_promptRouter, "PromptRouter");
}

SupportSwitchMgr* Core::getSupportSwitchMgr() {
    return make(m_supportSwitches, "SupportSwitchMgr");
}

TargetCommRegistry* Core::getTargetCommRegistry() {
    return make(m_targetRegistry, "TargetCommRegistry");
}
