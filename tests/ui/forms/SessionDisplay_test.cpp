// Session display: the status text, the latency range and its buttons, in a real window.
#include "tests/ui/UiTest.h"
#include "ui/forms/SessionDisplay.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace
{
class RecordingObserver : public SessionDisplayObserver
{
public:
    void receiveLatencyChanged(int minBuffers, int maxBuffers, bool flush) override
    {
        latencies.emplace_back(minBuffers, maxBuffers, flush);
    }
    void stopSession() override { ++stops; }
    void enableVideo(bool on) override { video.push_back(on); }

    std::vector<std::tuple<int, int, bool>> latencies;
    int stops = 0;
    std::vector<bool> video;
};

// A valid starting point that the status tests copy and alter. The display names codec 105 FLAC
// and codec 85 Vorbis.
SessionSettings flacSession()
{
    SessionSettings settings;
    settings.sessionId = "AB12CD";
    settings.codec = 105;
    settings.sampleRate = 48000;
    settings.samplesPerBuffer = 256;
    settings.bitDepth = 16;
    return settings;
}

class SessionDisplayTest : public testing::Test
{
protected:
    void SetUp() override
    {
        display.observer = &observer;
        display.setBounds(0, 0, 180, 250);
        display.addToDesktop(0);
        display.setVisible(true);
        ASSERT_TRUE(flushMessages()) << "the slider's own start-up notifications";
        // The slider's own notifications have been delivered by now; dropping them lets a test
        // count just the changes that it makes.
        observer.latencies.clear();
    }
    void TearDown() override { display.removeFromDesktop(); }

    // Declared before the display, so it outlives the display's pointer to it.
    RecordingObserver observer;
    SessionDisplay display;
};
} // namespace

TEST_F(SessionDisplayTest, StartsWithNoSession)
{
    EXPECT_EQ(display.sessionIdEditor.getText(), "");
    EXPECT_TRUE(display.sessionIdEditor.isReadOnly());
    EXPECT_EQ(display.infoEditor.getText(), "Status: No Session");
    EXPECT_EQ(display.latencyLabel.getText(), "Receive Latency:");
    EXPECT_EQ(display.rebufferButton.getButtonText(), "RB");
    EXPECT_EQ(display.enableVideoToggle.getButtonText(), "Enable Video");
    EXPECT_EQ(display.stopSessionButton.getButtonText(), "Stop Session");
    EXPECT_EQ(display.latencySlider.getMinimum(), 0);
    EXPECT_EQ(display.latencySlider.getMaximum(), 30);
    EXPECT_EQ(display.latencySlider.getBounds(), juce::Rectangle<int>(0, 154, 120, 30));
    EXPECT_EQ(display.rebufferButton.getBounds(), juce::Rectangle<int>(125, 154, 35, 30));
}

TEST_F(SessionDisplayTest, StatusTextOfASession)
{
    // The session's rate comes first and the second argument follows in brackets, both in kHz:
    // 48000 and 44100 give "48 (44.1)". The last argument chooses between "Live" and "Studio".
    display.setSession(flacSession(), 44100, false);
    EXPECT_EQ(display.sessionIdEditor.getText(), "AB12CD");
    EXPECT_EQ(display.infoEditor.getText(), "Mode: Studio\nCodec: FLAC\nSR (kHz): 48 (44.1)\n"
                                            "Buffersize (Samples): 256\nBit depth: 16\nPing (ms): No data\n");

    // Zero is a measured ping and must not read as "No data".
    display.updatePing(0);
    EXPECT_TRUE(display.infoEditor.getText().endsWith("Ping (ms): 0\n"));
    display.updatePing(17);
    EXPECT_TRUE(display.infoEditor.getText().endsWith("Ping (ms): 17\n"));

    // For this session the rate reads N/A, no buffer size appears and a bitrate stands in place of
    // the bit depth. The 256 here is that bitrate; samplesPerBuffer is 0.
    auto vorbis = flacSession();
    vorbis.codec = 85;
    vorbis.sampleRate = 22050;
    vorbis.samplesPerBuffer = 0;
    // A new session also forgets the ping of 17 shown before.
    display.setSession(vorbis, 192000, true);
    EXPECT_EQ(display.infoEditor.getText(), "Mode: Live\nCodec: Vorbis\nSR (kHz): N/A (192)\n"
                                            "Bitrate (kbit/s): 256\nPing (ms): No data\n");

    auto other = flacSession();
    // A codec that the display does not know gets an empty name and a bare "-1" where the depth or
    // bitrate would stand.
    other.codec = 7;
    other.sampleRate = 96000;
    display.setSession(other, 48000, false);
    EXPECT_EQ(display.infoEditor.getText(), "Mode: Studio\nCodec: \nSR (kHz): 96 (48)\n"
                                            "Buffersize (Samples): 256\n-1\nPing (ms): No data\n");

    // The argument is the display's own member, so storing it must not spoil the settings while
    // they are being read.
    display.setSession(display.sessionSettings, 48000, false);
    EXPECT_EQ(display.sessionSettings.codec, 7);

    const auto dir = juce::File(PELLIMORE_BINARY_DIR).getChildFile("ui-snapshots");
    dir.createDirectory();
    display.setSession(flacSession(), 44100, false);
    // Moves the thumbs for the picture without a report to the observer.
    display.latencySlider.setMinAndMaxValues(3, 12, juce::dontSendNotification);
    const auto file = dir.getChildFile("session-display.png");
    // FileOutputStream would append to the picture of an earlier run.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(renderComponent(display), out));
}

TEST_F(SessionDisplayTest, LatencyRangeEndsAtLeastAtFour)
{
    // The synchronous notification reaches the observer within this call, so no waiting is needed.
    display.latencySlider.setMinAndMaxValues(1, 2, juce::sendNotificationSync);
    // One entry only: raising the upper end from 2 to 4 must not cause a second report.
    ASSERT_EQ(observer.latencies.size(), 1u);
    EXPECT_EQ(observer.latencies[0], std::make_tuple(1, 4, false));
    EXPECT_EQ(display.latencySlider.getMaxValue(), 4);

    display.latencySlider.setMinAndMaxValues(5, 20, juce::sendNotificationSync);
    EXPECT_EQ(observer.latencies.back(), std::make_tuple(5, 20, false));
}

TEST_F(SessionDisplayTest, RebufferReportsTheRangeAsItIs)
{
    // The second range ends below 4, the least that moving the slider allows; the button must
    // report 2 all the same.
    for (const auto& [low, high] : { std::pair<int, int>{ 3, 12 }, { 0, 2 } })
    {
        // Set silently, so that the report awaited below can only come from the button.
        display.latencySlider.setMinAndMaxValues(low, high, juce::dontSendNotification);
        display.rebufferButton.triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return !observer.latencies.empty(); }));
        EXPECT_EQ(observer.latencies.back(), std::make_tuple(low, high, true));
        // Otherwise the next round's wait would end at once on this round's report.
        observer.latencies.clear();
    }
}

TEST_F(SessionDisplayTest, StopAndVideoReportToTheObserver)
{
    display.stopSessionButton.triggerClick();
    EXPECT_TRUE(pumpUntil([&] { return observer.stops == 1; }));

    display.enableVideoToggle.triggerClick();
    // back() on an empty vector is undefined, hence the check before it. Waiting here also makes
    // sure that the first click has been delivered before the second one.
    ASSERT_TRUE(pumpUntil([&] { return !observer.video.empty() && observer.video.back(); }));
    display.enableVideoToggle.triggerClick();
    // An entry exists by now, so back() needs no check; the wait ends when "off" has followed
    // "on".
    EXPECT_TRUE(pumpUntil([&] { return !observer.video.back(); }));
}
