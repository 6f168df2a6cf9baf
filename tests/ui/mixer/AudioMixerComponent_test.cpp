// The mixer view and its strips: indices, satellite items, filters, names, the fader, the
// routing box, the meters' and fill bars' drawing, the "Satellite Channels" toggle, the chain
// window with a real plug-in, strips coming and going while an audio thread uses them, and a
// screenshot of the panel.
#include <gtest/gtest.h>

#include "engine/core/PLAudioBuffer.h"
#include "engine/mixer/Channel.h"
#include "tests/ui/UiTest.h"
#include "ui/mixer/AudioMixerComponent.h"
#include "ui/plugins/PluginHostContainer.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
juce::File testRoot;

// The chain window reads the plug-in list from the user's folder: here a temporary one.
class HomeEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        testRoot = juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getNonexistentChildFile("pellimore-mixer-test", "");
        ASSERT_TRUE(testRoot.createDirectory());
        setenv("HOME", testRoot.getFullPathName().toRawUTF8(), 1);
        // Set beside HOME because XDG_CONFIG_HOME, where it exists, takes precedence over the
        // .config folder in HOME. The last argument 1 replaces a value that is already there.
        setenv("XDG_CONFIG_HOME", testRoot.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override { testRoot.deleteRecursively(); }
};
// Registered while globals are initialised, before any test runs; the test framework takes
// ownership and deletes the object. Its SetUp() runs once for the whole program, so the changed
// folders hold for the other tests in it as well.
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new HomeEnvironment);

// Writes each call as a line of text, so tests can compare both values and order. Flags become 0
// or 1 and gains get two decimals: 0.5 for channel 22 reads "gain 22 0.50".
struct Commands : ChannelObserver
{
    void setChannelEnabled(int id, bool on) override { calls.add("enabled " + juce::String(id) + " " + juce::String(int(on))); }
    void setChannelLabel(int id, const juce::String& label) override { calls.add("label " + juce::String(id) + " " + label); }
    void setChannelMono(int id, bool mono) override { calls.add("mono " + juce::String(id) + " " + juce::String(int(mono))); }
    void setChannelSatelliteTarget(int id, int index) override { calls.add("target " + juce::String(id) + " " + juce::String(index)); }
    void setChannelRouting(int id, int routing) override { calls.add("routing " + juce::String(id) + " " + juce::String(routing)); }
    void setChannelGain(int id, double gain) override { calls.add("gain " + juce::String(id) + " " + juce::String(gain, 2)); }
    bool openLanSocket() override
    {
        // The attempt is logged even when lanOpens makes it fail, so a refused opening shows as
        // "open" without "close".
        calls.add("open");
        return lanOpens;
    }
    void closeLanSocket() override { calls.add("close"); }

    juce::StringArray calls;
    bool lanOpens = true;
};

// Stream ids, kept apart from the strip indices, which the tests expect between 1 and 6; a mix-up
// of the two then shows.
enum : int
{
    masterId = 10,
    sendId = 11,
    lanA = 20,
    serverB = 21,
    lanC = 22,
};

class MixerViewTest : public testing::Test
{
protected:
    // The order of the calls gives the indices: Master 1, Send 2, LanA 3, ServerB 4. Many checks
    // below rest on these numbers, so a strip added here in between would shift them.
    void SetUp() override
    {
        view.setBounds(0, 0, 640, 390);
        add(masterId, "Master", ChannelRouting::Master, 1.0f, ChannelSourceKind::MasterBus);
        add(sendId, "Send", ChannelRouting::Session, 1.0f, ChannelSourceKind::SendBus);
        add(lanA, "LanA", ChannelRouting::Master, 0.5f, ChannelSourceKind::Lan);
        add(serverB, "ServerB", ChannelRouting::Master, 0.5f, ChannelSourceKind::Server);
    }
    void add(int id, const char* name, int routing, float gain, int kind)
    {
        view.addStrip(id, name, routing, true, gain, kind, kind == ChannelSourceKind::SendBus, 48000, 256);
    }
    // Dereferences without a check, so the id has to belong to an existing strip; tests that
    // expect none call findStrip() instead.
    ChannelStripModuleComponent& strip(int id) { return *view.findStrip(id); }
    std::vector<int> satelliteItems(int id)
    {
        std::vector<int> ids;
        auto& box = strip(id).satelliteBox;
        for (int i = 0; i < box.getNumItems(); ++i)
            ids.push_back(box.getItemId(i));
        return ids;
    }
    // The ids of the strips on the panel, left to right.
    std::vector<int> shown()
    {
        std::vector<std::pair<int, int>> byX;
        // A filtered strip still exists but no longer has the view as its parent, whereas
        // findStrip() gives null for a removed one; both are left out.
        for (int id : { masterId, sendId, lanA, serverB, lanC })
            if (auto* s = view.findStrip(id); s != nullptr && s->getParentComponent() == &view)
                byX.emplace_back(s->getX(), id);
        std::sort(byX.begin(), byX.end());
        std::vector<int> ids;
        for (auto& entry : byX)
            ids.push_back(entry.second);
        return ids;
    }
    void click(juce::Button& button)
    {
        button.triggerClick();
        EXPECT_TRUE(flushMessages());
    }

    // Declared before the view, which is given a pointer to it, and therefore destroyed after it.
    Commands commands;
    AudioMixerComponent view { &commands };
};

int countRowsOf(const juce::Image& image, int x, juce::Colour colour)
{
    int rows = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        rows += image.getPixelAt(x, y) == colour;
    return rows;
}
} // namespace

TEST_F(MixerViewTest, IndicesOrderTheStripsAndNameTheLanChannelsInEverySatelliteBox)
{
    EXPECT_EQ(strip(serverB).getX(), 300);
    EXPECT_EQ(view.satelliteStreamId(3), uint32_t(lanA));
    // The items are indices of LAN channels, so only 3 appears, in LanA's own box too; Master,
    // Send and ServerB are not offered.
    for (int id : { masterId, sendId, lanA, serverB })
        EXPECT_EQ(satelliteItems(id), std::vector<int>({ 3 })) << id;
    EXPECT_EQ(strip(lanA).satelliteBox.getItemText(0), "LanA");

    add(lanC, "LanC", ChannelRouting::Master, 0.5f, ChannelSourceKind::Lan);
    EXPECT_EQ(satelliteItems(lanC), std::vector<int>({ 3, 5 }));
    EXPECT_EQ(satelliteItems(masterId), std::vector<int>({ 3, 5 }));

    view.removeStrip(lanA);
    EXPECT_EQ(view.findStrip(lanA), nullptr);
    EXPECT_EQ(view.satelliteStreamId(3), 0u);
    for (int id : { masterId, sendId, serverB, lanC })
        EXPECT_EQ(satelliteItems(id), std::vector<int>({ 5 })) << id;
    EXPECT_EQ(shown(), std::vector<int>({ masterId, sendId, serverB, lanC }));
    // Removing LanA closes the gap on the panel, so LanC moves to the fourth place at x = 3 * 100,
    // but it keeps index 5.
    EXPECT_EQ(strip(lanC).getX(), 300);

    // A gap stays in the indices; the next strip takes the largest + 1, and 1 once all are gone.
    add(lanA, "LanA", ChannelRouting::Master, 0.5f, ChannelSourceKind::Lan);
    // LanC's 5 is the largest index left, so LanA comes back with 6 and not with its old 3.
    EXPECT_EQ(view.satelliteStreamId(6), uint32_t(lanA));
    view.clearStrips();
    add(serverB, "ServerB", ChannelRouting::Master, 0.5f, ChannelSourceKind::Server);
    EXPECT_EQ(view.satelliteStreamId(1), uint32_t(serverB));
}

TEST_F(MixerViewTest, FiltersShowTheirStripsInOrder)
{
    click(view.getFilterToggle(2));
    EXPECT_EQ(shown(), std::vector<int>({ masterId, sendId }));
    click(view.getFilterToggle(3));
    EXPECT_EQ(shown(), std::vector<int>({ masterId, lanA, serverB }));
    EXPECT_EQ(strip(serverB).getX(), 200);
    // A strip added under a filter shows at its place among all strips until the next click.
    add(lanC, "LanC", ChannelRouting::Master, 0.5f, ChannelSourceKind::Lan);
    // LanC is the fifth of all strips, hence 4 * 100 = 400. Counted among the shown ones only, it
    // would stand at 300.
    EXPECT_EQ(strip(lanC).getX(), 400);
    click(view.getFilterToggle(1));
    EXPECT_EQ(shown(), std::vector<int>({ masterId, sendId, lanA, serverB, lanC }));
}

TEST_F(MixerViewTest, StripControlsReportToTheChannel)
{
    // The fader snaps 0.47 to 0.5 and hands that back to the channel.
    add(lanC, "LanC", ChannelRouting::Master, 0.47f, ChannelSourceKind::Lan);
    ASSERT_TRUE(pumpUntil([&] { return commands.calls.contains("gain 22 0.50"); }));
    EXPECT_FLOAT_EQ(strip(lanC).getGain(), 0.5f);
    // The strip also reports the routing it started with, although nobody touched the box.
    EXPECT_TRUE(commands.calls.contains("routing 22 2"));

    // The satellite box follows the routing box.
    EXPECT_FALSE(strip(lanC).satelliteBox.isEnabled());
    // Synchronous notification runs the handlers inside the call, so the next line can check the
    // result without pumping messages.
    strip(lanC).routingBox.setSelectedId(ChannelRouting::Satellite, juce::sendNotificationSync);
    EXPECT_TRUE(strip(lanC).satelliteBox.isEnabled());
    strip(lanC).satelliteBox.setSelectedId(3, juce::sendNotificationSync);
    // The target is LanA's strip index, not its stream id 20.
    EXPECT_TRUE(commands.calls.contains("target 22 3"));
    strip(lanC).routingBox.setSelectedId(ChannelRouting::Master, juce::sendNotificationSync);
    EXPECT_FALSE(strip(lanC).satelliteBox.isEnabled());

    view.setStripName(lanC, "Renamed");
    EXPECT_EQ(strip(lanC).nameEditor.getText(), "Renamed");
    EXPECT_TRUE(pumpUntil([&] { return commands.calls.contains("label 22 Renamed"); }));

    strip(lanC).monoToggle.setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(commands.calls.contains("mono 22 1"));

    // A "Midi Out" channel: one routing item, no fader, no mono toggle, no fill bar.
    view.addStrip(30, "Keys", ChannelRouting::MidiOut, true, 1.0f, ChannelSourceKind::Lan, false, 48000, 256);
    auto& keys = strip(30);
    EXPECT_EQ(keys.routingBox.getNumItems(), 1);
    EXPECT_EQ(keys.routingBox.getItemText(0), "Midi Out");
    EXPECT_FALSE(keys.gainSlider.isEnabled());
    EXPECT_FALSE(keys.monoToggle.isVisible());
    EXPECT_FALSE(keys.bufferFill.isVisible());
    EXPECT_TRUE(strip(serverB).bufferFill.isVisible());
}

TEST_F(MixerViewTest, MeterAndFillBarDrawing)
{
    // The table below fits one segment for every 3 dB above -60: -57 gives 1 and -30 gives 10, six
    // green and four yellow. Level 0 would give 20, but only 70 / 5 = 14 fit, so two red ones are
    // left to see. NaN and infinity draw nothing.
    struct MeterCase
    {
        float level;
        int green, yellow, red;
    };
    // 70 pixels tall: segments from the bottom every 5 pixels, those above the top are clipped.
    const MeterCase meters[] = {
        { -100.0f, 0, 0, 0 }, { -61.0f, 0, 0, 0 }, { -60.0f, 0, 0, 0 }, { -57.0f, 1, 0, 0 },
        { -30.0f, 6, 4, 0 },  { 0.0f, 6, 6, 2 },   { NAN, 0, 0, 0 },    { INFINITY, 0, 0, 0 },
    };
    for (const auto& c : meters)
    {
        LevelMeter meter;
        meter.setSize(90, 70);
        meter.level = c.level;
        const auto image = renderComponent(meter);
        // Each segment is three rows high. The colours have to match exactly; for red the count is
        // a lower bound.
        EXPECT_EQ(countRowsOf(image, 45, juce::Colour(0xff90ee90)), 3 * c.green) << c.level;
        EXPECT_EQ(countRowsOf(image, 45, juce::Colour(0xffffff00)), 3 * c.yellow) << c.level;
        EXPECT_GE(countRowsOf(image, 45, juce::Colour(0xffff0000)), 3 * c.red) << c.level;
    }

    struct FillCase
    {
        int fill;
        juce::uint32 colour;
        int width;
    };
    // The widths fit 5.8 pixels for each unit of fill, rounded down: 3 gives 17.4 and so 17, 10
    // gives 58. For 11 that would be 63, but the bar ends at 59.
    const FillCase fills[] = {
        { 0, 0xff555555, 0 }, { 1, 0xffff0000, 5 }, { 3, 0xffffff00, 17 }, { 4, 0xff008000, 23 },
        { 10, 0xff008000, 58 }, { 11, 0xff800080, 59 },
    };
    for (const auto& c : fills)
    {
        BufferFill bar;
        bar.setSize(60, 4);
        bar.fill = c.fill;
        const auto image = renderComponent(bar);
        EXPECT_EQ(image.getPixelAt(1, 2), juce::Colour(c.colour)) << c.fill;
        // Fill 0 shows the bar's grey background, so c.fill > 0 keeps it from being counted as
        // width.
        int width = 0;
        for (int x = 0; x < 60; ++x)
            width += image.getPixelAt(x, 2) == juce::Colour(c.colour) && c.fill > 0;
        EXPECT_EQ(width, c.width) << c.fill;
    }
}

TEST_F(MixerViewTest, SatelliteToggleGoesBackOffWhenTheLanPortCannotBeBound)
{
    auto& toggle = view.getSatelliteToggle();
    // New strips post notifications about their own state, such as the gain. They have to arrive
    // before the log is cleared, or they would turn up among the calls checked below.
    ASSERT_TRUE(flushMessages()) << "the strips' own start-up notifications";
    commands.calls.clear();
    commands.lanOpens = false;
    click(toggle);
    EXPECT_FALSE(toggle.getToggleState());
    EXPECT_EQ(commands.calls.joinIntoString(","), "open");

    commands.lanOpens = true;
    click(toggle);
    EXPECT_TRUE(toggle.getToggleState());
    click(toggle);
    EXPECT_FALSE(toggle.getToggleState());
    EXPECT_EQ(commands.calls.joinIntoString(","), "open,open,close");

    // The end of a session switches it off without closing anything.
    click(toggle);
    view.clearStrips();
    EXPECT_FALSE(toggle.getToggleState());
    // The fourth click added the last "open"; clearStrips() adds no "close".
    EXPECT_EQ(commands.calls.joinIntoString(","), "open,open,close,open");
}

TEST_F(MixerViewTest, ChainWindowRunsARealPluginAndClosesWithTheStrip)
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat().findAllTypesForFile(found, PELLIMORE_TEST_VST3);
    ASSERT_FALSE(found.isEmpty());

    auto& master = strip(masterId);
    master.chainToggle.setToggleState(true, juce::sendNotificationSync);
    ASSERT_NE(master.getChainWindow(), nullptr);
    EXPECT_EQ(master.getChainWindow()->getName(), "Plugin Chain");
    EXPECT_EQ(master.getChainWindow()->getWidth(), 640);
    // Hovering re-applies the state: still one window.
    auto* window = master.getChainWindow();
    master.chainToggle.setState(juce::Button::buttonOver);
    EXPECT_EQ(master.getChainWindow(), window);

    master.pluginHost.addPlugin(found[0]);
    ASSERT_EQ(master.pluginHost.getNumPlugins(), 1);
    juce::AudioBuffer<float> block(2, 256);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill(block.getWritePointer(ch), 0.8f, 256);
    juce::MidiBuffer midi;
    view.processChain(masterId, block, midi);
    // The test plug-in halves the level: 0.8 comes out as 0.4. The last of the 256 samples is
    // read, so the processing has to reach the end of the block.
    EXPECT_NEAR(block.getSample(0, 255), 0.4f, 1.0e-4f);
    // No strip: the block stays as it was.
    EXPECT_EQ(view.processChain(999, block, midi), 0);
    EXPECT_NEAR(block.getSample(0, 255), 0.4f, 1.0e-4f);

    master.chainToggle.setToggleState(false, juce::sendNotificationSync);
    EXPECT_EQ(master.getChainWindow(), nullptr);
    // Closing the window also takes the plug-ins out of the chain.
    EXPECT_EQ(master.pluginHost.getNumPlugins(), 0);

    master.chainToggle.setToggleState(true, juce::sendNotificationSync);
    master.pluginHost.addPlugin(found[0]);
    // The window is open with a plug-in loaded when its strip goes. After this call the reference
    // master points to a destroyed strip and must not be used.
    view.removeStrip(masterId);
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}

TEST_F(MixerViewTest, ChainsArePreparedWithTheRatesAndLargestBlockOnceTheDeviceStarts)
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat().findAllTypesForFile(found, PELLIMORE_TEST_VST3);
    ASSERT_FALSE(found.isEmpty());
    // Announced before the session's rate and the device's block are known.
    view.addStrip(40, "Early", ChannelRouting::Master, true, 1.0f, ChannelSourceKind::MasterBus, false, 0, -1);
    // Here 0 and -1 take the places of rate and block; the plug-in still has to get a rate above 0
    // when it is added.
    view.addStrip(41, "EarlySend", ChannelRouting::Session, true, 1.0f, ChannelSourceKind::SendBus, true, 0, -1);
    for (int id : { 40, 41 })
    {
        strip(id).chainToggle.setToggleState(true, juce::sendNotificationSync);
        strip(id).pluginHost.addPlugin(found[0]);
        ASSERT_EQ(strip(id).pluginHost.getNumPlugins(), 1);
        EXPECT_GT(strip(id).pluginHost.getPlugin(0)->getSampleRate(), 0.0);
    }

    // The first rate goes to the ordinary chains, the second to the "Send" bus, and the last value
    // is the block size. Plug-ins that are already loaded have to take over the new format.
    view.setAudioFormat(44100, 48000, 960);
    EXPECT_EQ(strip(40).pluginHost.getPlugin(0)->getSampleRate(), 44100.0);
    EXPECT_EQ(strip(40).pluginHost.getPlugin(0)->getBlockSize(), 960);
    // The "Send" bus runs at the device's rate.
    EXPECT_EQ(strip(41).pluginHost.getPlugin(0)->getSampleRate(), 48000.0);

    // A strip announced later with unknown values takes the device's format.
    view.addStrip(42, "Late", ChannelRouting::Master, true, 0.5f, ChannelSourceKind::Server, false, 0, -1);
    strip(42).chainToggle.setToggleState(true, juce::sendNotificationSync);
    strip(42).pluginHost.addPlugin(found[0]);
    ASSERT_EQ(strip(42).pluginHost.getNumPlugins(), 1);
    // setAudioFormat() is not called again, so the view has to remember the format for strips that
    // come later.
    EXPECT_EQ(strip(42).pluginHost.getPlugin(0)->getSampleRate(), 44100.0);
    EXPECT_EQ(strip(42).pluginHost.getPlugin(0)->getBlockSize(), 960);
    view.clearStrips();
}

TEST_F(MixerViewTest, StripsComeAndGoWhileTheAudioThreadUsesThem)
{
    std::atomic<bool> running { true };
    std::atomic<long> passes { 0 };
    // Works as the audio thread would, with ids whose strips may be gone at that moment. The view
    // has to ignore such ids and must not destroy a strip this thread is using.
    std::thread audio([&] {
        PLAudioBuffer block(64, lanA, "LanA", StreamSource::Lan);
        juce::AudioBuffer<float> chainBlock(2, 64);
        juce::MidiBuffer midi;
        while (running.load())
        {
            for (int id : { masterId, sendId, lanA, serverB })
            {
                block.streamId = id;
                view.updateLevel(block);
                view.setBufferFill(id, 3);
                view.setLevel(id, -20.0f);
                view.processChain(id, chainBlock, midi);
            }
            passes.fetch_add(1);
        }
    });
    for (int round = 0; round < 100; ++round)
    {
        view.removeStrip(lanA);
        view.removeStrip(serverB);
        add(lanA, "LanA", ChannelRouting::Master, 0.5f, ChannelSourceKind::Lan);
        add(serverB, "ServerB", ChannelRouting::Master, 0.5f, ChannelSourceKind::Server);
        view.setStripName(lanA, "LanA" + juce::String(round));
    }
    // The strips made last are reached as well.
    EXPECT_TRUE(pumpUntil([&] {
        return passes.load() > 100 && strip(serverB).bufferFill.fill.load() == 3
            && strip(lanA).levelMeter.level.load() == -20.0f;
    }));
    // The loop ends only through this flag, so it has to be cleared before join(). The check above
    // is EXPECT and not ASSERT, because an early return would destroy a joinable thread, which
    // ends the program.
    running = false;
    audio.join();
}

TEST_F(MixerViewTest, ScreenshotOfSeveralStrips)
{
    add(lanC, "LanC", ChannelRouting::Satellite, 0.5f, ChannelSourceKind::Lan);
    strip(masterId).levelMeter.level = -12.0f;
    strip(lanA).levelMeter.level = -30.0f;
    strip(serverB).bufferFill.fill = 5;
    view.setSize(640, 390);
    // Over the main window's background, as the panel is seen.
    juce::Image image(juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xff111111));
        view.paintEntireComponent(g, true);
    }
    const auto folder = juce::File(PELLIMORE_BINARY_DIR).getChildFile("screenshots");
    folder.createDirectory();
    const auto file = folder.getChildFile("mixer_view.png");
    file.deleteFile();
    {
        // The stream has to be closed before the size is read, which the end of this block does.
        juce::FileOutputStream out(file);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }
    EXPECT_GT(file.getSize(), 0);
    // Each strip's frame at its column.
    for (int x : { 0, 100, 200, 300, 400 })
        EXPECT_EQ(image.getPixelAt(x, 100), juce::Colour(0xff303030)) << x;
}
