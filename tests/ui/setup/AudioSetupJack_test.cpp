// The setup panel on the platform's own device types, against a real JACK server with the
// dummy backend: types and devices listed, a device opened, started, run and closed, under a
// JACK client name of this process's own.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include "tests/support/JackServer.h"
#include "tests/ui/UiTest.h"
#include "ui/setup/AudioSetupComponent.h"
#include "ui/setup/DeviceScan.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
struct TypeRecorder : AudioSetupObserver
{
    void audioDeviceTypeChanged(juce::AudioIODeviceType* type) override { names.push_back(type->getTypeName()); }
    std::vector<juce::String> names;
};

struct CountingCallback : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext(const float* const*, int numIn, float* const* outputs, int numOut,
                                          int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int ch = 0; ch < numOut; ++ch)
            if (outputs[ch] != nullptr)
                juce::FloatVectorOperations::clear(outputs[ch], numSamples);
        inputs = numIn;
        outputsSeen = numOut;
        blockSize = numSamples;
        ++blocks;
    }
    void audioDeviceAboutToStart(juce::AudioIODevice* d) override { startedRate = d->getCurrentSampleRate(); }
    void audioDeviceStopped() override { stopped = true; }

    std::atomic<int> blocks { 0 }, inputs { -1 }, outputsSeen { -1 }, blockSize { 0 };
    std::atomic<double> startedRate { 0.0 };
    std::atomic<bool> stopped { false };
};

// True once the server lists its "system" device.
bool waitForJack()
{
    std::unique_ptr<juce::AudioIODeviceType> jack(juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    return jack != nullptr && pumpUntil([&] {
        scanDevices(*jack);
        if (jack->getDeviceNames(false).contains("system"))
            return true;
        pumpFor(100);
        return false;
    }, 30000);
}

// The clients that have ports on the server, as the server reports them.
std::vector<std::string> jackClients()
{
    std::vector<std::string> names;
    jack_client_t* client = jack_client_open(("look-" + std::to_string(getpid())).c_str(), JackNoStartServer, nullptr);
    if (client == nullptr)
        return names;
    if (const char** ports = jack_get_ports(client, nullptr, nullptr, 0))
    {
        for (const char** p = ports; *p != nullptr; ++p)
        {
            const std::string owner = std::string(*p).substr(0, std::string(*p).find(':'));
            if (std::find(names.begin(), names.end(), owner) == names.end())
                names.push_back(owner);
        }
        jack_free(ports);
    }
    jack_client_close(client);
    return names;
}

int indexOf(juce::ComboBox& box, const juce::String& text)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText(i) == text)
            return i;
    return -1;
}
} // namespace

TEST(AudioSetupJack, ListsOpensStartsAndClosesAJackDevice)
{
    JackServer server;
    ASSERT_TRUE(server.isRunning()) << "jackd could not be started";
    ASSERT_TRUE(waitForJack()) << "the JACK server never came up";

    TypeRecorder recorder;
    CountingCallback callback;
    AudioSetupComponent setup(&recorder);
    setup.setCallback(&callback);
    setup.setBounds(0, 0, 180, 270);
    setup.fillDeviceTypes();

    auto& types = setup.getTypeBox();
    const int jack = indexOf(types, "JACK");
    ASSERT_GE(jack, 0);
    EXPECT_GE(indexOf(types, "ALSA"), 0);
    ASSERT_TRUE(pumpUntil([&] { return ! recorder.names.empty(); }));
    EXPECT_EQ(recorder.names[0], types.getItemText(0));

    auto& devices = setup.getDeviceBox();
    types.setSelectedId(types.getItemId(jack), juce::sendNotificationAsync);
    ASSERT_TRUE(pumpUntil([&] { return indexOf(devices, "system") >= 0; }));
    ASSERT_EQ(recorder.names.back(), "JACK");

    devices.setSelectedId(devices.getItemId(indexOf(devices, "system")), juce::sendNotificationAsync);
    ASSERT_TRUE(pumpUntil([&] {
        return setup.getOutputLeft().getNumItems() == 2 && setup.getInputLeft().getNumItems() == 2
               && setup.getOutputRight().getSelectedId() == 2;
    })) << setup.getOutputLeft().getNumItems() << " " << setup.getInputLeft().getNumItems() << " "
        << setup.getOutputRight().getSelectedId() << " " << devices.getText();
    EXPECT_EQ(setup.getDevice(), nullptr);

    // JACK opens at once whatever rate is asked and runs at the server's, which is reported.
    setup.createDevice();
    ASSERT_NE(setup.getDevice(), nullptr);
    EXPECT_EQ(setup.openDevice(44100, 256), 48000);
    ASSERT_TRUE(pumpUntil([&] { return callback.blocks > 20; })) << "the device never called back";
    EXPECT_EQ(callback.outputsSeen, 2);
    EXPECT_EQ(callback.inputs, 2);
    EXPECT_EQ(callback.blockSize, 256);
    EXPECT_EQ(callback.startedRate, 48000.0);
    EXPECT_EQ(setup.getDevice()->getCurrentSampleRate(), 48000.0);

    // The device's client is named after this program and process, as JACK takes a name: two
    // test programs on servers of their own must not open clients of one name (app/JackClientName.h).
    const std::string own = std::string(program_invocation_short_name) + "-" + std::to_string(getpid());
    const auto clients = jackClients();
    EXPECT_NE(std::find(clients.begin(), clients.end(), own), clients.end())
        << own << " is not among the server's clients: " << ::testing::PrintToString(clients);
    EXPECT_EQ(std::find(clients.begin(), clients.end(), "JUCEJack"), clients.end());
    EXPECT_LT(own.size(), size_t(jack_client_name_size()));

    setup.closeDevice();
    EXPECT_EQ(setup.getDevice(), nullptr);
    EXPECT_TRUE(callback.stopped);
    const int after = callback.blocks;
    pumpFor(200); // time for a stray audio callback to show itself
    EXPECT_EQ(callback.blocks, after) << "no callback may run once the device is closed";
}
