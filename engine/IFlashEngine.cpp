/*
 * Supplies flash engines through a factory that can be swapped at run time, falling back to
 * FlashEngine, and implements the base family check through the core's default target.
 */
#include "engine/IFlashEngine.h"

#include "appcore/Core.h"
#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "engine/FlashEngine.h"

#include <mutex>

namespace {
std::mutex g_factoryMutex;
FlashEngineFactory g_factory;
} // namespace

int IFlashEngine::checkCpuFamily(std::string& family, std::string& chip) {
    ki::SingletonHandle<Core> core;
    std::shared_ptr<TargetComm> target = core->getTargetCommRegistry()->defaultTarget();
    if (!target) {
        return kNoTarget;
    }
    std::string revision;
    // The revision the target reports is not passed on.
    return target->checkCpuFamily(family, revision, chip);
}

std::unique_ptr<IFlashEngine> makeFlashEngine() {
    FlashEngineFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        // The factory is copied under the lock and called outside it, so a factory may itself call
        // setFlashEngineFactory without deadlock.
        factory = g_factory;
    }
    if (factory) {
        return factory();
    }
    return std::make_unique<FlashEngine>();
}

void setFlashEngineFactory(FlashEngineFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}
