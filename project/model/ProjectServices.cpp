/*
 * Keeps the process-wide service table and the registered flash state in function-local statics
 * made on first use, and guards every read and write of both with one mutex. Readers get a copy of
 * the table or the pointer, so they use the services after the lock is released.
 */
#include "project/model/ProjectServices.h"

#include "core/OutputBroker.h"

#include <mutex>

namespace {

std::mutex& servicesMutex() {
    static std::mutex mutex;
    return mutex;
}

ProjectServices& installedServices() {
    static ProjectServices services;
    return services;
}

IProjectFlashState*& installedFlashState() {
    static IProjectFlashState* state = nullptr;
    return state;
}

} // namespace

void setProjectServices(const ProjectServices& services) {
    std::lock_guard<std::mutex> lock(servicesMutex());
    installedServices() = services;
}

ProjectServices projectServices() {
    std::lock_guard<std::mutex> lock(servicesMutex());
    return installedServices();
}

void setProjectFlashState(IProjectFlashState* state) {
    std::lock_guard<std::mutex> lock(servicesMutex());
    installedFlashState() = state;
}

IProjectFlashState* projectFlashState() {
    std::lock_guard<std::mutex> lock(servicesMutex());
    return installedFlashState();
}

void postProjectMessage(const std::string& text, int32_t level) {
    // The broker is called without the mutex held, since projectServices returns a copy.
    OutputBroker* output = projectServices().output;
    if (output != nullptr) {
        output->postMessage(kOutputChannelMessages, text, level);
    }
}
