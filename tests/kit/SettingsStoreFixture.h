#pragma once

// What the settings store's tests share: each test works in a settings folder of its own under
// the temporary home, named after the test.

#include "SettingsStore.h"
#include "support/FormerLockFiles.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace settings_store_tests
{

inline juce::File getAppData()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

inline juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* object = new juce::DynamicObject();

    for (auto& [name, value] : members)
        object->setProperty (name, value);

    return object;
}

/** Each test works in its own settings folder under the temporary home, named after the test. */
class SettingsStoreTest : public ::testing::Test
{
protected:
    SettingsStoreTest()
    {
        // Start clean, in case an earlier run was interrupted.
        sostra_tests::removeFormerLockFiles (getFolder());
        getFolder().deleteRecursively();
    }

    ~SettingsStoreTest() override
    {
        sostra_tests::removeFormerLockFiles (getFolder());
        getFolder().deleteRecursively();
    }

    /** A settings path of this test; a suffix gives each case of a table its own file. */
    juce::String getPath (const juce::String& suffix = {}) const
    {
        return "MALVEX/Test-" + juce::String (::testing::UnitTest::GetInstance()->current_test_info()->name())
               + "/Case" + suffix;
    }

    juce::File getFolder() const
    {
        return getAppData().getChildFile ("MALVEX/Test-" + juce::String (::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }

    static void writeBytes (const juce::File& file, const std::string& bytes)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    }

    static std::string readBytes (const juce::File& file)
    {
        juce::MemoryBlock data;

        if (! file.loadFileAsData (data))
            return "<unreadable>";

        return std::string (static_cast<const char*> (data.getData()), data.getSize());
    }

    static const std::vector<const char*>& getFormerFileNames()
    {
        static const std::vector<const char*> names { "telemetry.json", "update-check.json", "ui_scale.json" };
        return names;
    }
};
} // namespace settings_store_tests
