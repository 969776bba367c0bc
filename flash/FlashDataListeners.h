#pragma once

#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "project/model/FileList.h"
#include "project/model/ProjectServices.h"

class FlashData;

// Switches the flash data to the project that becomes active.
class FlashDataRegistryListener : public IProjectRegistryListener {
public:
    explicit FlashDataRegistryListener(FlashData* owner) : m_owner(owner) {}
    ~FlashDataRegistryListener() override;
    void activeProjectChanged(const std::string& oldPath, const std::string& newPath) override;

private:
    FlashData* m_owner;
};

// Moves the options between the flash data and the active project's configurations.
class FlashDataProjectListener : public IProjectListener {
public:
    explicit FlashDataProjectListener(FlashData* owner) : m_owner(owner) {}
    ~FlashDataProjectListener() override;
    void activeConfigurationChanged(const std::string& projectFile, const std::string& oldName,
                                    const std::string& newName) override;
    void projectSaving(const std::string& projectFile) override;

private:
    FlashData* m_owner;
};

// Keeps the image files in step with the active project's "flash" entries.
class FlashDataFileListener : public IFileListListener {
public:
    explicit FlashDataFileListener(FlashData* owner) : m_owner(owner) {}
    ~FlashDataFileListener() override;
    void fileAdded(FileEntryHandle& file) override;
    void fileRemoved(const std::string& path) override;
    void filesCleared() override;

private:
    FlashData* m_owner;
};

// Answers the project's modified test for the flash data.
class FlashDataProjectState : public IProjectFlashState {
public:
    explicit FlashDataProjectState(FlashData* owner) : m_owner(owner) {}
    bool differsFrom(const Project& project, const Configuration& configuration) const override;
    bool isModified(const Project& project) const override;
    void setModified(const Project& project, bool modified) override;

private:
    // True when the project is the active project of the registry the flash data follows.
    bool follows(const Project& project) const;

    FlashData* m_owner;
};
