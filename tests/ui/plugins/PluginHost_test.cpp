// The plug-in host with real plug-ins: Debian's 3BandEQ (VST2, unity gain at its defaults) and
// our own VST3 test plug-in (gain 0.5, latency 100 samples). The chain's routing arithmetic,
// reordering, removal and latency reports; the scan, the plug-in list file and reading it back.
// HOME, XDG_CONFIG_HOME and VST_PATH point into a temporary folder, so the scan sees only the
// plug-ins put there and the user's own list file is never touched.
#include <gtest/gtest.h>

#include "tests/ui/UiTest.h"
#include "ui/plugins/PluginHostComponent.h"
#include "ui/plugins/PluginHostContainer.h"
#include "ui/plugins/PluginRouting.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace
{
const juce::File eqFile("/usr/lib/vst/3BandEQ-vst.so");
const juce::File gainBundle(PELLIMORE_TEST_VST3);

juce::File testRoot;

juce::File vstFolder() { return testRoot.getChildFile("vst"); }
juce::File vst3Folder() { return testRoot.getChildFile(".vst3"); }

class PluginEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        testRoot = juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getNonexistentChildFile("pellimore-plugin-test", "");
        ASSERT_TRUE(testRoot.createDirectory());
        setenv("HOME", testRoot.getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CONFIG_HOME", testRoot.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
        setenv("VST_PATH", vstFolder().getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override { testRoot.deleteRecursively(); }
};
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new PluginEnvironment);

struct LatencyRecorder : PluginHostObserver
{
    void pluginLatencyChanged(int samples) override { reports.push_back(samples); }
    std::vector<int> reports;
};

std::unique_ptr<juce::PluginDescription> describe(juce::AudioPluginFormat&& format, const juce::File& file)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, file.getFullPathName());
    return found.isEmpty() ? nullptr : std::unique_ptr<juce::PluginDescription>(found.removeAndReturn(0));
}

struct Descriptions
{
    std::unique_ptr<juce::PluginDescription> eq = describe(juce::VSTPluginFormat(), eqFile);
    std::unique_ptr<juce::PluginDescription> gain = describe(juce::VST3PluginFormat(), gainBundle);
};

// One processed block whose left channel is left and right channel right in every sample.
struct Block
{
    Block(float left, float right, int samples = 256) : buffer(2, samples)
    {
        buffer.clear();
        juce::FloatVectorOperations::fill(buffer.getWritePointer(0), left, samples);
        juce::FloatVectorOperations::fill(buffer.getWritePointer(1), right, samples);
    }
    juce::uint16 run(PluginHostComponent& host)
    {
        juce::MidiBuffer midi;
        return host.processBlock(buffer, midi);
    }
    // Every sample of the channel equals value (within rounding).
    bool all(int channel, float value) const
    {
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            if (std::abs(buffer.getSample(channel, k) - value) > 1.0e-4f)
                return false;
        return true;
    }
    juce::AudioBuffer<float> buffer;
};

class PluginHostTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(d.eq, nullptr) << "3BandEQ not found at " << eqFile.getFullPathName();
        ASSERT_NE(d.gain, nullptr) << "test plug-in not found at " << gainBundle.getFullPathName();
    }

    // The host's controls built into its editor, laid out as in the strip's chain window.
    void buildEditor(PluginHostComponent& host)
    {
        auto* editor = host.createEditor();
        editor->setBounds(0, 30, 640, 450);
        host.layoutEditor(editor);
        EXPECT_TRUE(flushMessages()); // the tables' headers announce their new columns asynchronously
    }

    Descriptions d;
};

juce::ComboBox* routingBox(PluginHostComponent& host, int row)
{
    return dynamic_cast<juce::ComboBox*>(host.getChainTable().getCellComponent(2, row));
}

// A double click on the found table, as the table passes it to its model.
void doubleClickFound(PluginHostComponent& host)
{
    auto& table = host.getFoundTable();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &table, &table, now, {}, now, 2, false);
    host.cellDoubleClicked(0, 1, event);
}

// A click as the user makes it: delivered through the message loop before this returns.
void click(juce::Button& button)
{
    button.triggerClick();
    EXPECT_TRUE(flushMessages()) << "the click was not delivered";
}
} // namespace

TEST_F(PluginHostTest, ChainOfRealPluginsProcessesAStereoBlockAndReportsItsLatency)
{
    LatencyRecorder latency;
    PluginHostComponent host(&latency);
    host.prepareToPlay(48000, 256);
    EXPECT_EQ(latency.reports, std::vector<int>({ 0 }));

    host.addPlugin(d.eq.get());
    host.addPlugin(d.gain.get());
    ASSERT_EQ(host.getNumPlugins(), 2);
    EXPECT_EQ(latency.reports, std::vector<int>({ 0, 0, 100 }));
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(host.getRouting(i), PluginRouting::LeftRight);
        ASSERT_NE(host.getPluginWindow(i), nullptr);
        EXPECT_EQ(host.getPluginWindow(i)->getName(), "New Window");
        EXPECT_TRUE(host.getPluginWindow(i)->isOnDesktop());
    }

    Block block(1.0f, 0.25f);
    EXPECT_EQ(block.run(host), 100);
    EXPECT_TRUE(block.all(0, 0.5f));
    EXPECT_TRUE(block.all(1, 0.125f));

    // No change, no report; an empty block is passed through and still gives the latency.
    Block empty(1.0f, 0.0f, 0);
    EXPECT_EQ(empty.run(host), 100);
    EXPECT_EQ(latency.reports.size(), 3u);

    // The same plug-in twice: two instances, each with its own window.
    host.addPlugin(d.gain.get());
    ASSERT_EQ(host.getNumPlugins(), 3);
    EXPECT_NE(host.getPlugin(1), host.getPlugin(2));
    EXPECT_NE(host.getPluginWindow(1), host.getPluginWindow(2));
    EXPECT_EQ(latency.reports.back(), 200);
}

TEST_F(PluginHostTest, AddedBeforeBeingPreparedRunsAt48kWith512Samples)
{
    PluginHostComponent host(nullptr);
    host.addPlugin(d.gain.get());
    ASSERT_EQ(host.getNumPlugins(), 1);
    EXPECT_EQ(host.getPlugin(0)->getSampleRate(), 48000.0);
    EXPECT_EQ(host.getPlugin(0)->getBlockSize(), 512);
}

TEST_F(PluginHostTest, EachRoutingOnAKnownSignal)
{
    struct Case
    {
        int routing;
        float gainLeft, gainRight;   // the plug-in halves its input
        float unityLeft, unityRight; // the plug-in passes its input unchanged
        float silentLeft, silentRight; // the plug-in outputs silence
    };
    const Case cases[] = {
        { PluginRouting::LeftRight, 0.5f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f },
        { PluginRouting::MidSide, 1.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f },
        { PluginRouting::Mid, 1.5f, -0.5f, 2.0f, 0.0f, 1.0f, -1.0f },
        { PluginRouting::Side, 1.5f, 0.5f, 2.0f, 0.0f, 1.0f, 1.0f },
        { PluginRouting::Bypass, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f },
        { 0, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f },
    };

    PluginHostComponent gainHost(nullptr);
    PluginHostComponent eqHost(nullptr);
    PluginHostComponent silentHost(nullptr);
    for (auto* host : { &gainHost, &eqHost, &silentHost })
        host->prepareToPlay(48000, 256);
    gainHost.addPlugin(d.gain.get());
    eqHost.addPlugin(d.eq.get());
    silentHost.addPlugin(d.gain.get());
    ASSERT_EQ(gainHost.getNumPlugins() + eqHost.getNumPlugins() + silentHost.getNumPlugins(), 3);
    for (auto* parameter : silentHost.getPlugin(0)->getParameters())
        if (parameter->getName(16) == "Gain")
            parameter->setValue(0.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "routing " << c.routing);
        const auto check = [&](PluginHostComponent& host, float left, float right) {
            host.setRouting(0, c.routing);
            Block block(1.0f, 0.0f);
            block.run(host);
            EXPECT_TRUE(block.all(0, left)) << block.buffer.getSample(0, 0) << " for " << left;
            EXPECT_TRUE(block.all(1, right)) << block.buffer.getSample(1, 0) << " for " << right;
        };
        check(gainHost, c.gainLeft, c.gainRight);
        check(eqHost, c.unityLeft, c.unityRight);
        check(silentHost, c.silentLeft, c.silentRight);
    }
}

TEST_F(PluginHostTest, UpDownAndCloseMoveAndRemoveTheSelectedPlugin)
{
    LatencyRecorder latency;
    PluginHostComponent host(&latency);
    buildEditor(host);
    host.prepareToPlay(48000, 256);

    // a halves as "M", b halves without a routing entry (encoded, not decoded), then the EQ:
    // a, b gives (0.5, 1); b, a gives (0.5, 0.5).
    host.addPlugin(d.gain.get());
    host.addPlugin(d.gain.get());
    host.addPlugin(d.eq.get());
    ASSERT_EQ(host.getNumPlugins(), 3);
    host.setRouting(0, PluginRouting::Mid);
    host.setRouting(1, 0);
    auto* a = host.getPlugin(0);
    auto* b = host.getPlugin(1);
    auto* aWindow = host.getPluginWindow(0);

    Block before(1.0f, 0.0f);
    before.run(host);
    EXPECT_TRUE(before.all(0, 0.5f) && before.all(1, 1.0f));

    auto& table = host.getChainTable();
    table.selectRow(0);
    click(host.getUpButton()); // already first: nothing
    EXPECT_EQ(host.getPlugin(0), a);

    click(host.getDownButton());
    EXPECT_EQ(host.getPlugin(0), b);
    EXPECT_EQ(host.getPlugin(1), a);
    EXPECT_EQ(host.getPluginWindow(1), aWindow);
    EXPECT_EQ(table.getSelectedRow(0), 1);
    EXPECT_EQ(host.getRouting(1), PluginRouting::Mid); // the routing moved with its plug-in
    ASSERT_TRUE(pumpUntil([&] { return routingBox(host, 1) != nullptr; }));
    EXPECT_EQ(routingBox(host, 1)->getSelectedId(), PluginRouting::Mid);
    EXPECT_EQ(routingBox(host, 0)->getSelectedId(), 0);

    Block after(1.0f, 0.0f);
    after.run(host);
    EXPECT_TRUE(after.all(0, 0.5f) && after.all(1, 0.5f));

    table.selectRow(2);
    click(host.getDownButton()); // already last: nothing
    EXPECT_EQ(host.getPlugin(1), a);

    table.selectRow(1);
    click(host.getCloseButton());
    ASSERT_EQ(host.getNumPlugins(), 2);
    EXPECT_EQ(host.getPlugin(0), b);
    EXPECT_EQ(table.getNumRows(), 2);

    // Without a selected row no button changes anything.
    table.deselectAllRows();
    for (auto* button : { &host.getUpButton(), &host.getDownButton(), &host.getCloseButton() })
        click(*button);
    EXPECT_EQ(host.getNumPlugins(), 2);

    // The latency change is reported with the next block.
    latency.reports.clear();
    Block next(1.0f, 0.0f);
    EXPECT_EQ(next.run(host), 100);
    EXPECT_EQ(latency.reports, std::vector<int>({ 100 }));
}

TEST_F(PluginHostTest, RoutingBoxSetsTheRoutingOfTheRowItShows)
{
    PluginHostComponent host(nullptr);
    buildEditor(host);
    host.addPlugin(d.gain.get());
    host.addPlugin(d.eq.get());
    ASSERT_TRUE(pumpUntil([&] { return routingBox(host, 1) != nullptr; }));

    auto* box = routingBox(host, 1);
    ASSERT_EQ(box->getNumItems(), 5);
    EXPECT_EQ(box->getItemText(0), "L/R");
    EXPECT_EQ(box->getItemText(4), "Bypass");
    box->setSelectedId(PluginRouting::Side);
    ASSERT_TRUE(pumpUntil([&] { return host.getRouting(1) == PluginRouting::Side; }));
    EXPECT_EQ(host.getRouting(0), PluginRouting::LeftRight);
}

TEST_F(PluginHostTest, PluginThatCannotBeLoadedLeavesTheChainAsItWas)
{
    PluginHostComponent host(nullptr);
    buildEditor(host);
    host.addPlugin(d.gain.get());

    juce::PluginDescription missing(*d.eq);
    missing.fileOrIdentifier = testRoot.getChildFile("gone-vst.so").getFullPathName();
    juce::PluginDescription unknownFormat(*d.eq);
    unknownFormat.pluginFormatName = "LADSPA";
    host.addPlugin(&missing);
    host.addPlugin(&unknownFormat);
    host.addPlugin(nullptr);
    EXPECT_EQ(host.getNumPlugins(), 1);
    EXPECT_NE(host.getPluginWindow(0), nullptr);
    EXPECT_EQ(host.getPluginWindow(1), nullptr);

    // A double click with no found row selected adds nothing.
    doubleClickFound(host);
    EXPECT_EQ(host.getNumPlugins(), 1);
}

// The test plug-in as JUCE's host drives it: the gain follows the parameter, its texts convert
// both ways, and a saved state brings the gain back in a new instance, processor and controller.
TEST_F(PluginHostTest, TestPluginKeepsItsGainInItsState)
{
    juce::VST3PluginFormat format;
    const auto load = [&] {
        juce::String error;
        auto instance = format.createInstanceFromDescription(*d.gain, 48000, 256, error);
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    };
    const auto gainOf = [](juce::AudioPluginInstance& instance) {
        const auto& parameters = instance.getParameters();
        return parameters.size() == 1 && parameters[0]->getName(16) == "Gain" ? parameters[0] : nullptr;
    };
    const auto processed = [](juce::AudioPluginInstance& instance) {
        Block block(1.0f, 0.5f);
        juce::MidiBuffer midi;
        instance.prepareToPlay(48000, 256);
        instance.processBlock(block.buffer, midi);
        return std::make_pair(block.buffer.getSample(0, 255), block.buffer.getSample(1, 255));
    };

    auto saved = load();
    ASSERT_NE(saved, nullptr);
    auto* gain = gainOf(*saved);
    ASSERT_NE(gain, nullptr);
    EXPECT_FLOAT_EQ(gain->getDefaultValue(), 0.5f);
    EXPECT_EQ(gain->getText(0.25f, 16), "0.250");
    EXPECT_FLOAT_EQ(gain->getValueForText("0.75"), 0.75f);
    gain->setValue(0.2f);
    EXPECT_EQ(processed(*saved), std::make_pair(0.2f, 0.1f));
    EXPECT_EQ(saved->getLatencySamples(), 100);
    juce::MemoryBlock state;
    saved->getStateInformation(state);

    auto restored = load();
    ASSERT_NE(restored, nullptr);
    ASSERT_NE(gainOf(*restored), nullptr);
    EXPECT_FLOAT_EQ(gainOf(*restored)->getValue(), 0.5f);
    restored->setStateInformation(state.getData(), int(state.getSize()));
    EXPECT_FLOAT_EQ(gainOf(*restored)->getValue(), 0.2f);
    EXPECT_EQ(processed(*restored), std::make_pair(0.2f, 0.1f));
}

TEST_F(PluginHostTest, ContainerLaysOutTheEditorAndItsEndEmptiesTheChain)
{
    PluginHostComponent host(nullptr);
    auto* editor = host.createEditor();
    EXPECT_EQ(host.createEditor(), editor); // built once
    host.addPlugin(d.gain.get());
    {
        PluginHostContainer container(&host);
        container.addAndMakeVisible(editor);
        container.setBounds(0, 0, 640, 480);
        EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 30, 640, 450));
        EXPECT_EQ(host.getFoundTable().getBounds(), juce::Rectangle<int>(0, 70, 310, 380));
        EXPECT_EQ(host.getChainTable().getBounds(), juce::Rectangle<int>(320, 70, 320, 380));
        EXPECT_EQ(host.getStartScanButton().getBounds(), juce::Rectangle<int>(10, 20, 290, 50));
        EXPECT_EQ(host.getUpButton().getBounds(), juce::Rectangle<int>(590, 20, 25, 25));
        EXPECT_EQ(host.getDownButton().getBounds(), juce::Rectangle<int>(590, 44, 25, 25));
        EXPECT_EQ(host.getCloseButton().getBounds(), juce::Rectangle<int>(430, 20, 100, 50));
        EXPECT_EQ(host.getStartScanButton().getButtonText(), "Start scan");
        EXPECT_EQ(host.getCloseButton().getButtonText(), "Close");
    }
    EXPECT_EQ(host.getNumPlugins(), 0);
    EXPECT_EQ(host.getPluginWindow(0), nullptr);
}

// Every block the audio thread gets back went whole through one state of the chain: its input
// (0.5 on both sides) halved by the gain plug-in on left and right, or unchanged (no plug-in,
// the EQ, or the gain plug-in on mid and side, where the matrix doubles what it halves).
TEST_F(PluginHostTest, ChainChangesWhileTheAudioThreadProcesses)
{
    PluginHostComponent host(nullptr);
    buildEditor(host);
    host.prepareToPlay(48000, 128);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> badBlocks { 0 };
    std::thread audio([&] {
        while (! stop)
        {
            Block block(0.5f, 0.5f, 128);
            block.run(host);
            const float level = block.buffer.getSample(0, 0);
            const bool known = std::abs(level - 0.25f) < 1.0e-4f || std::abs(level - 0.5f) < 1.0e-4f;
            if (! known || ! block.all(0, level) || ! block.all(1, level))
                ++badBlocks;
            ++blocks;
        }
    });
    ASSERT_TRUE(pumpUntil([&] { return blocks > 0; })) << "the audio thread did not run";
    for (int round = 0; round < 3; ++round)
    {
        host.addPlugin(d.gain.get());
        host.addPlugin(d.eq.get());
        host.setRouting(0, PluginRouting::MidSide);
        host.getChainTable().selectRow(0);
        host.buttonClicked(&host.getDownButton());
        host.prepareToPlay(44100, 128);
        host.buttonClicked(&host.getCloseButton());
        host.removeAllPlugins();
    }
    const int before = blocks;
    EXPECT_TRUE(pumpUntil([&] { return blocks > before + 10; })) << "the audio thread stopped";
    stop = true;
    audio.join();
    EXPECT_EQ(host.getNumPlugins(), 0);
    EXPECT_EQ(badBlocks, 0);
}

class PluginScanTest : public PluginHostTest
{
protected:
    void SetUp() override
    {
        PluginHostTest::SetUp();
        vstFolder().deleteRecursively();
        vst3Folder().deleteRecursively();
        PluginHostComponent::getPluginListFile().deleteFile();
        ASSERT_TRUE(vstFolder().createDirectory());
        ASSERT_TRUE(eqFile.copyFileTo(vstFolder().getChildFile(eqFile.getFileName())));
        // Files that look like plug-ins but are not: skipped without harm.
        ASSERT_TRUE(vstFolder().getChildFile("NotAPlugin-vst.so").replaceWithText("not a library"));
        ASSERT_TRUE(gainBundle.copyDirectoryTo(vst3Folder().getChildFile(gainBundle.getFileName())));
        ASSERT_TRUE(vst3Folder()
                        .getChildFile("Broken.vst3/Contents/x86_64-linux/Broken.so")
                        .create());
    }

    static bool scanDone(PluginHostComponent& host)
    {
        return ! host.isThreadRunning() && host.getFoundTable().getNumRows() > 0;
    }

    // The found table's rows as "name/format" texts.
    static juce::StringArray foundRows(PluginHostComponent& host)
    {
        juce::StringArray rows;
        for (auto* found : host.getFoundPlugins())
            rows.add(found->name + "/" + found->pluginFormatName);
        EXPECT_EQ(host.getFoundTable().getNumRows(), rows.size());
        return rows;
    }
};

TEST_F(PluginScanTest, ScanFindsThePluginsWritesTheListAndANewHostReadsItBack)
{
    {
        PluginHostComponent host(nullptr);
        buildEditor(host);
        EXPECT_EQ(host.getFoundTable().getNumRows(), 0);
        click(host.getStartScanButton());
        ASSERT_TRUE(pumpUntil([&] { return scanDone(host); }, 120000));
        // Formats are scanned in order, VST before VST3.
        EXPECT_EQ(foundRows(host), juce::StringArray("3BandEQ-vst/VST", "PellimoreTestGain/VST3"));

        // A second scan empties the table at once and finds the same plug-ins again.
        click(host.getStartScanButton());
        ASSERT_TRUE(pumpUntil([&] { return scanDone(host); }, 120000));
        EXPECT_EQ(foundRows(host), juce::StringArray("3BandEQ-vst/VST", "PellimoreTestGain/VST3"));
    }

    const auto listFile = PluginHostComponent::getPluginListFile();
    ASSERT_EQ(listFile.getParentDirectory().getFullPathName(), testRoot.getChildFile(".config").getFullPathName());
    ASSERT_EQ(listFile.getFileName(), "pellimore-plugins.conf");
    const auto xml = juce::parseXML(listFile);
    ASSERT_NE(xml, nullptr) << "the list file is not XML";
    juce::StringArray stored;
    {
        juce::PropertiesFile list(listFile, juce::PropertiesFile::Options());
        EXPECT_TRUE(list.containsKey("crash"));
        EXPECT_EQ(list.getValue("crash", "unset"), "");
        const auto plugins = list.getXmlValue("plugins");
        ASSERT_NE(plugins, nullptr);
        EXPECT_TRUE(plugins->hasTagName("KNOWNPLUGINS"));
        for (auto* plugin : plugins->getChildIterator())
        {
            EXPECT_TRUE(plugin->hasTagName("PLUGIN"));
            stored.add(plugin->getStringAttribute("name") + "/" + plugin->getStringAttribute("format"));
        }
    }
    auto storedSet = stored;
    storedSet.sort(false);
    EXPECT_EQ(storedSet, juce::StringArray("3BandEQ-vst/VST", "PellimoreTestGain/VST3"));

    // A new host shows the stored list at once, without a scan, and a double click on a found
    // row adds that plug-in with routing "L/R" and its window.
    PluginHostComponent next(nullptr);
    buildEditor(next);
    EXPECT_FALSE(next.isThreadRunning());
    const auto rows = foundRows(next);
    EXPECT_EQ(rows, stored); // in the order of the stored list
    const int gainRow = rows.indexOf("PellimoreTestGain/VST3");
    next.getFoundTable().selectRow(gainRow);
    doubleClickFound(next);
    ASSERT_EQ(next.getNumPlugins(), 1);
    EXPECT_EQ(next.getPluginName(0), juce::String("PellimoreTestGain"));
    EXPECT_EQ(next.getRouting(0), PluginRouting::LeftRight);
    EXPECT_NE(next.getPluginWindow(0), nullptr);
}

TEST_F(PluginScanTest, StoredListWithoutPluginsOrWithAStrangeChild)
{
    const auto listFile = PluginHostComponent::getPluginListFile();
    {
        // What a first scan that took the process down leaves: only "crash".
        juce::PropertiesFile list(listFile, juce::PropertiesFile::Options());
        list.setValue("crash", eqFile.getFullPathName());
        ASSERT_TRUE(list.save());
    }
    {
        PluginHostComponent host(nullptr);
        buildEditor(host);
        EXPECT_EQ(host.getFoundTable().getNumRows(), 0);
    }
    {
        juce::PropertiesFile list(listFile, juce::PropertiesFile::Options());
        juce::XmlElement known("KNOWNPLUGINS");
        known.addChildElement(d.eq->createXml().release());
        known.createNewChildElement("SOMETHING");
        list.setValue("plugins", &known);
        ASSERT_TRUE(list.save());
    }
    PluginHostComponent host(nullptr);
    buildEditor(host);
    const auto& found = host.getFoundPlugins();
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0]->name, d.eq->name);
    EXPECT_TRUE(found[1]->name.isEmpty());
    EXPECT_TRUE(found[1]->pluginFormatName.isEmpty());
}

TEST_F(PluginScanTest, HostDestroyedDuringAScanStopsItWithoutHanging)
{
    {
        PluginHostComponent host(nullptr);
        buildEditor(host);
        host.startScan();
    }
    // The interrupted scan wrote no list but emptied "crash".
    juce::PropertiesFile list(PluginHostComponent::getPluginListFile(), juce::PropertiesFile::Options());
    EXPECT_FALSE(list.containsKey("plugins"));
    EXPECT_EQ(list.getValue("crash", "unset"), "");
}
