/*
 * Tests the Core holder that a SingletonHandle keeps alive. While it is held, Core keeps one
 * reference each on FlashData and BusyStateRegistry and returns the same service object from every
 * call to a getter. When it goes, it saves the settings before the project registry closes its
 * projects, then clears the project services and the flash state. The fixture points the settings
 * store at a folder under the test root through VEXA_REGISTRY_DIR and restores the previous value
 * afterwards. Because of that, a second holder in the same test reads back what the first one
 * saved.
 */
#include "appcore/Core.h"

#include "appcore/AppOptions.h"
#include "core/BusyState.h"
#include "core/SupportSwitchMgr.h"
#include "flash/FlashData.h"
#include "platform/Registry.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "tests/project/ProjectFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

using vexa::platform::RegistryHive;
using vexa::platform::RegistryStoreKey;
using vexa::platform::RegistryValue;

namespace {

// The stored "AutoSave" setting, when there is one.
std::optional<std::string> storedAutoSave() {
    // Opens the AutoSave value under the current-user settings key. A missing key or a missing
    // value gives nullopt rather than an empty string, so a test can tell "never written" from a
    // written value.
    auto key = RegistryStoreKey::create(RegistryHive::CurrentUser, AppOptions::settingsKeyPath());
    RegistryValue value;
    if (!key || !key->getValue("AutoSave", value)) {
        return std::nullopt;
    }
    return value.data;
}

// Four zero bytes, which is the data the tests expect storedAutoSave to return once a false
// AutoSave has been saved.
const std::string kStoredFalse(4, '\0');

// Runs a check when a project is closed, which happens while the holder goes.
class ClosingProbe : public IProjectRegistryListener {
public:
    explicit ClosingProbe(std::function<void()> check) : m_check(std::move(check)) {}
    void activeProjectChanged(const std::string&, const std::string&) override {}
    // Runs the check inside the registry's own closing of the project, so whatever it reads shows
    // the store as it is at that moment of Core's teardown.
    void projectClosed(const std::string&) override { m_check(); }

private:
    std::function<void()> m_check;
};

class CoreTest : public ProjectFixture {
protected:
    // Keeps any existing VEXA_REGISTRY_DIR so TearDown can put it back. The ASSERTs stop the test
    // if an earlier test left a Core or FlashData alive, because a live holder would not pick up
    // the new store folder.
    void SetUp() override {
        ProjectFixture::SetUp();
        const char* saved = std::getenv("VEXA_REGISTRY_DIR");
        m_savedRegistryDir = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
        ::setenv("VEXA_REGISTRY_DIR", (m_root / "registry").c_str(), 1);
        ASSERT_FALSE(Core::exists());
        ASSERT_FALSE(FlashData::exists());
    }

    void TearDown() override {
        // Every handle taken in the test body must be gone by now. A nonzero BusyStateRegistry
        // count means some holder kept its reference.
        EXPECT_FALSE(Core::exists());
        EXPECT_FALSE(FlashData::exists());
        EXPECT_EQ(BusyStateRegistry::referenceCount(), 0u);
        if (m_savedRegistryDir) {
            ::setenv("VEXA_REGISTRY_DIR", m_savedRegistryDir->c_str(), 1);
        } else {
            ::unsetenv("VEXA_REGISTRY_DIR");
        }
        ProjectFixture::TearDown();
    }

    // nullopt means the variable was unset before the test, so TearDown unsets it rather than
    // setting it to an empty value.
    std::optional<std::string> m_savedRegistryDir;
};

} // namespace

TEST_F(CoreTest, HoldsItsSingletonsAndMakesEachServiceOnce) {
    {
        // Taking the first handle creates the Core, which takes one reference each on FlashData
        // and BusyStateRegistry, hence both counts are 1.
        ki::SingletonHandle<Core> core;
        EXPECT_EQ(FlashData::referenceCount(), 1u);
        EXPECT_EQ(BusyStateRegistry::referenceCount(), 1u);

        // Each getter is called twice. A non-null first result followed by an identical second
        // result shows the holder makes each service only once.
        const std::vector<std::pair<const char*, std::function<const void*()>>> getters = {
            {"AppOptions", [&] { return static_cast<const void*>(core->getAppOptions()); }},
            {"OutputBroker", [&] { return static_cast<const void*>(core->getOutputBroker()); }},
            {"ProjectRegistry",
             [&] { return static_cast<const void*>(core->getProjectRegistry()); }},
            {"PromptRouter", [&] { return static_cast<const void*>(core->getPromptRouter()); }},
            {"SupportSwitchMgr",
             [&] { return static_cast<const void*>(core->getSupportSwitchMgr()); }},
            {"TargetCommRegistry",
             [&] { return static_cast<const void*>(core->getTargetCommRegistry()); }},
        };
        for (const auto& [name, get] : getters) {
            const void* first = get();
            EXPECT_NE(first, nullptr) << name;
            EXPECT_EQ(get(), first) << name;
        }
        // Another handle shares the holder.
        ki::SingletonHandle<Core> again;
        // A second handle does not build another Core; both handles reach the same object and
        // therefore the same services.
        EXPECT_EQ(again.get(), core.get());
        EXPECT_EQ(again->getOutputBroker(), core->getOutputBroker());
    }
    // The holder is destroyed when the last handle leaves scope.
    EXPECT_FALSE(Core::exists());
}

TEST_F(CoreTest, GoingSavesTheSettingsFirstAndUnhooksTheFlashData) {
    std::optional<std::string> seenWhileClosing;
    // Captures the stored AutoSave at the moment the project closes, which lets the test check
    // that the settings were written before projects close.
    ClosingProbe probe([&] { seenWhileClosing = storedAutoSave(); });
    {
        ki::SingletonHandle<Core> core;
        core->getAppOptions()->AutoSave = false;
        ProjectRegistry* registry = core->getProjectRegistry();
        // Project code reaches the output broker and the project registry through these services,
        // so the test can check that teardown resets them to null.
        setProjectServices(
            ProjectServices{core->getOutputBroker(), &m_prompts, m_targets.get(), registry});
        ASSERT_NE(registry->createProject(projectPath("p"), kProjectTypeExecutable, "", true),
                  nullptr);
        registry->addListener(&probe);
        // Each instance() call adds a reference, so each is paired with release(). This keeps
        // FlashData's count at the single reference owned by Core.
        FlashData::instance()->attachRegistryListener();
        FlashData::release();
        ASSERT_EQ(FlashData::instance()->followedRegistry(), registry);
        FlashData::release();
        // Setting the field alone writes nothing; the store changes only when the holder goes.
        EXPECT_NE(storedAutoSave(), kStoredFalse);
    }
    // The registry closed its project after the settings had been written.
    EXPECT_EQ(seenWhileClosing, kStoredFalse);
    // After teardown the project services and the project flash-state hook are both null.
    EXPECT_EQ(projectServices().projects, nullptr);
    EXPECT_EQ(projectServices().output, nullptr);
    EXPECT_EQ(projectFlashState(), nullptr);
}

TEST_F(CoreTest, AHolderTakenAgainStartsFresh) {
    {
        ki::SingletonHandle<Core> core;
        core->getAppOptions()->AutoSave = false;
        core->getOutputBroker()->postMessage(kOutputChannelMessages, "old", OutputInformation);
        // Only targets are supplied, so the project below is created with no output, prompt or
        // registry services.
        setProjectServices(ProjectServices{nullptr, nullptr, m_targets.get(), nullptr});
        ASSERT_NE(core->getProjectRegistry()->createProject(projectPath("p"),
                                                            kProjectTypeExecutable, "", true),
                  nullptr);
        // instance() takes a reference that release() drops again. The offset 5 lives only in this
        // FlashData object.
        FlashData::instance()->setOffset(5);
        FlashData::release();
    }
    ki::SingletonHandle<Core> core;
    // The new settings object read the registry again.
    EXPECT_FALSE(core->getAppOptions()->AutoSave);
    OutputMessageQueue history;
    core->getOutputBroker()->getMessages(kOutputChannelMessages, history);
    // Output history, open projects and the flash offset all start empty, showing the new holder
    // made new services rather than reusing the old ones.
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(core->getProjectRegistry()->projectCount(), 0u);
    EXPECT_EQ(FlashData::instance()->getOffset(), 0);
    FlashData::release();
}
