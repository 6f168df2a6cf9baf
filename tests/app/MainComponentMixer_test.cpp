// The hub's channel commands write the mixer's channels; a LAN port in use is reported.
#include <gtest/gtest.h>

#include "app/MainComponent.h"
#include "engine/mixer/AudioMixer.h"
#include "engine/net/Socket.h"
#include "engine/session/Receiver.h"
#include "tests/support/HeapCalls.h"
#include "tests/support/RefService.h"
#include "tests/support/UdpPeer.h"
#include "tests/ui/UiTest.h"

#include <thread>

namespace
{
struct MainComponentMixerTest : testing::Test
{
    MainComponentMixerTest()
    {
        service.exportApiUrl();
        AudioMixer::deleteInstance();
        // The local channels, announced to nobody.
        AudioMixer::getInstance()->setObserver(nullptr);
    }
    ~MainComponentMixerTest() override
    {
        PellimoreClient::stopInstance();
        AudioMixer::deleteInstance();
        Socket::setBindPortForTests(Socket::lanPort);
    }
    Channel read(const char* name)
    {
        auto mixer = AudioMixer::getInstance();
        ScopedCriticalSection guard(&mixer->getLock());
        return *mixer->getChannel(uint32_t(mixer->getChannelId(name)));
    }
    int id(const char* name) { return AudioMixer::getInstance()->getChannelId(name); }

    RefService service;
};
} // namespace

TEST_F(MainComponentMixerTest, ChannelCommandsWriteTheChannel)
{
    MainComponent main;
    main.setChannelEnabled(id("Master"), false);
    main.setChannelMono(id("Master"), true);
    main.setChannelGain(id("Master"), 0.3);
    main.setChannelLabel(id("Send"), juce::String::fromUTF8(u8"Gesang \u00e4"));
    main.setChannelRouting(id("Send"), 4);
    main.setChannelSatelliteTarget(id("Send"), 7); // no strip has index 7
    const Channel master = read("Master");
    EXPECT_FALSE(master.enabled);
    EXPECT_TRUE(master.mono);
    EXPECT_FLOAT_EQ(master.gain, 0.3f);
    const Channel send = read("Send");
    EXPECT_EQ(send.label, u8"Gesang \u00e4");
    EXPECT_EQ(send.routing, 4);
    EXPECT_EQ(send.satelliteTarget, 0);

    {
        auto mixer = AudioMixer::getInstance();
        ScopedCriticalSection guard(&mixer->getLock());
        mixer->getChannel(uint32_t(id("Send")))->routing = 7;
    }
    main.setChannelRouting(id("Send"), 5);
    EXPECT_EQ(read("Send").routing, 7); // "Internal" stays
    main.setChannelGain(123456, 1.0);   // no such channel: nothing
}

TEST_F(MainComponentMixerTest, OpeningTheLanSocketReportsAPortInUse)
{
    MainComponent main;
    UdpPeer holder;
    Socket::setBindPortForTests(holder.port());
    EXPECT_FALSE(main.openLanSocket());
    Socket::setBindPortForTests(UdpPeer().port());
    EXPECT_TRUE(main.openLanSocket());
    main.closeLanSocket();
}

// The mixer reports a remote stream's channel on the audio thread: the reports make no heap
// call there, and the strips follow them on the message thread, in order.
TEST_F(MainComponentMixerTest, ChannelReportsMakeNoHeapCallOnTheReportingThread)
{
    MainComponent main;
    PellimoreClient::getInstance()->getReceiver(); // made with the session, before any stream
    // As the device's thread does: reports from there are collected by the delivery timer.
    const auto onAudioThread = [&](auto report) {
        uint64_t calls = 0;
        std::thread audio([&] {
            MainComponent::onAudioThread = true;
            calls = heapCallsDuring(report);
        });
        audio.join();
        main.startChannelEventDelivery();
        return calls;
    };
    const auto stripName = [&]() -> std::string {
        const auto* strip = main.mixerView.findStrip(900);
        return strip != nullptr ? strip->nameEditor.getText().toStdString() : std::string("(none)");
    };

    const uint64_t added = onAudioThread([&] {
        main.channelAdded(900, "guitar", 2, true, 1.0f, 5, false);
        main.channelRenamed(900, "bass guitar");
    });
    ASSERT_TRUE(pumpUntil([&] { return stripName() == "bass guitar"; })) << stripName();
    const uint64_t removed = onAudioThread([&] { main.channelRemoved(900); });
    EXPECT_TRUE(pumpUntil([&] { return main.mixerView.findStrip(900) == nullptr; }));
    if (heapCallsCounted)
    {
        EXPECT_EQ(added, 0u);
        EXPECT_EQ(removed, 0u);
    }

    // More reports than the pool holds before the message thread runs: none is lost.
    onAudioThread([&] {
        for (uint32_t id = 1000; id < 1100; ++id)
            main.channelAdded(id, "drums", 2, true, 1.0f, 5, false);
    });
    EXPECT_TRUE(pumpUntil([&] {
        for (int id = 1000; id < 1100; ++id)
            if (main.mixerView.findStrip(id) == nullptr)
                return false;
        return true;
    }));
}
