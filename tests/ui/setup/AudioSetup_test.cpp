// The setup panel's logic against device types of the test's own making: which devices are
// listed, channel choice and exclusion, and the rate fall-backs when a device refuses to open.
#include <gtest/gtest.h>

#include "tests/ui/UiTest.h"
#include "ui/setup/AudioSetupComponent.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
// What the fake devices were asked to do.
struct DeviceLog
{
    // Names are added for each createDevice call, including one that yields no device, so the size
    // counts attempts.
    std::vector<std::string> created;
    std::vector<std::string> createdInputs;
    std::vector<int> openRates;
    juce::BigInteger lastInputs, lastOutputs;
    // Set by start and cleared by stop. It is shared by every device on this log, so it tells
    // whether the last start or stop left a callback running.
    juce::AudioIODeviceCallback* startedWith = nullptr;
    bool preprocessing = false;
    int deleted = 0;
};

// A device that opens only at chosen rates or at a chosen attempt. It writes to a log it does not
// own, even while being destroyed, so the log must outlive it. The fixture declares its log before
// the panel for that reason.
struct FakeDevice : juce::AudioIODevice
{
    FakeDevice(const juce::String& name, DeviceLog& logToUse, std::set<int> rates, int opensAtAttempt,
               int inputs, int outputs)
        : juce::AudioIODevice(name, "Fake"), log(logToUse), acceptedRates(std::move(rates)),
          opensAt(opensAtAttempt), numInputs(inputs), numOutputs(outputs)
    {
    }
    ~FakeDevice() override { ++log.deleted; }

    static juce::StringArray channelNames(int n)
    {
        juce::StringArray names;
        for (int i = 0; i < n; ++i)
            names.add("ch " + juce::String(i + 1));
        return names;
    }
    juce::StringArray getOutputChannelNames() override { return channelNames(numOutputs); }
    juce::StringArray getInputChannelNames() override { return channelNames(numInputs); }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
    int getDefaultBufferSize() override { return 256; }
    // Records the request before deciding on it, so refused attempts appear in the log too. The
    // buffer size is ignored.
    juce::String open(const juce::BigInteger& in, const juce::BigInteger& out, double rate, int) override
    {
        log.openRates.push_back(static_cast<int>(rate));
        log.lastInputs = in;
        log.lastOutputs = out;
        // The attempt number is the size of openRates after the push above, so it starts at 1 and
        // an opensAt of 0 never matches. With no accepted rates and opensAt 6, five attempts fail
        // and the sixth succeeds at whatever rate it asks for.
        const bool ok = acceptedRates.count(static_cast<int>(rate)) > 0
                        || static_cast<int>(log.openRates.size()) == opensAt;
        opened = ok;
        if (ok)
            currentRate = rate;
        // JUCE takes a returned error text as failure; a default String means the device opened.
        return ok ? juce::String() : juce::String("rate refused");
    }
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* cb) override { log.startedWith = cb; }
    void stop() override { log.startedWith = nullptr; }
    bool isPlaying() override { return log.startedWith != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 256; }
    double getCurrentSampleRate() override { return currentRate; }
    int getCurrentBitDepth() override { return 32; }
    // Echoes the channels last passed to open, whether or not that attempt succeeded.
    juce::BigInteger getActiveOutputChannels() const override { return log.lastOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return log.lastInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
    bool setAudioPreprocessingEnabled(bool on) override
    {
        log.preprocessing = on;
        return true;
    }

    DeviceLog& log;
    std::set<int> acceptedRates;
    int opensAt;
    int numInputs, numOutputs;
    bool opened = false;
    double currentRate = 0.0;
};

// A device type whose lists and device behaviour are plain fields, so a test can change them after
// the panel has taken the type over.
struct FakeType : juce::AudioIODeviceType
{
    FakeType(const juce::String& name, juce::StringArray devicesToList, DeviceLog& logToUse)
        : juce::AudioIODeviceType(name), devices(std::move(devicesToList)), log(logToUse)
    {
    }
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool inputs) const override { return inputs ? inputDevices : devices; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return separateInputs; }
    // The caller owns the returned device. Both names are logged before the creatable check, and
    // only the output name becomes the device's name.
    juce::AudioIODevice* createDevice(const juce::String& out, const juce::String& in) override
    {
        log.created.push_back(out.toStdString());
        log.createdInputs.push_back(in.toStdString());
        if (! creatable)
            return nullptr;
        // Rates, attempt and channel counts are copied into the device here. Changing these fields
        // later affects the next device created, not one already held.
        return new FakeDevice(out, log, acceptedRates, opensAtAttempt, inputs, outputs);
    }

    juce::StringArray devices;
    juce::StringArray inputDevices;
    bool separateInputs = false;
    DeviceLog& log;
    bool creatable = true;
    std::set<int> acceptedRates { 44100, 48000 };
    int opensAtAttempt = 0;
    int inputs = 6, outputs = 2;
};

// Keeps the order of type changes as plain pointers, which tests compare with the types they
// handed in; it owns none of them.
struct TypeRecorder : AudioSetupObserver
{
    void audioDeviceTypeChanged(juce::AudioIODeviceType* type) override { types.push_back(type); }
    std::vector<juce::AudioIODeviceType*> types;
};

// The panel with the test's types in place of the platform's.
struct FakeSetup : AudioSetupComponent
{
    FakeSetup(AudioSetupObserver* o, std::vector<std::unique_ptr<FakeType>> typesToGive)
        : AudioSetupComponent(o), types(std::move(typesToGive))
    {
    }
    // Ownership moves to the panel's list, and the entries in types are null afterwards, so the
    // fakes can be handed over only once.
    void createDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& list) override
    {
        for (auto& t : types)
            list.add(t.release());
    }
    std::vector<std::unique_ptr<FakeType>> types;
};

// Serves only as an address to compare with startedWith; the fake device never calls it.
struct NullCallback : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const*, int, int,
                                          const juce::AudioIODeviceCallbackContext&) override {}
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

// Builds a panel with one type that has devices and one that has none. Members are destroyed in
// reverse order, so the panel goes before the recorder and the log that it and its devices refer
// to.
struct AudioSetupTest : testing::Test
{
    AudioSetupTest()
    {
        std::vector<std::unique_ptr<FakeType>> types;
        types.push_back(std::make_unique<FakeType>(
            "FakeLowLatency", juce::StringArray { "Card A", "ASIO DirectX Full Duplex Driver", "Card B" }, log));
        types.push_back(std::make_unique<FakeType>("FakeEmpty", juce::StringArray(), log));
        // These pointers are taken before the vector is moved. The move passes on ownership but
        // leaves the objects where they are, so tests can still adjust the types through them.
        first = types[0].get();
        empty = types[1].get();
        setup = std::make_unique<FakeSetup>(&recorder, std::move(types));
        setup->setBounds(0, 0, 180, 270);
    }
    // Only the type box is filled at once. The device and channel rows follow through the message
    // loop, so tests must pump before relying on them.
    void fill() { setup->fillDeviceTypes(); }

    DeviceLog log;
    TypeRecorder recorder;
    FakeType* first;
    FakeType* empty;
    std::unique_ptr<FakeSetup> setup;
    // Checks the parent and the component's own visible flag, which works without the panel being
    // in a window.
    bool rowsShown(juce::Component& c) { return c.getParentComponent() == setup.get() && c.isVisible(); }
};
} // namespace

TEST_F(AudioSetupTest, TypesDevicesAndChannelsAppearRowByRow)
{
    fill();
    auto& typeBox = setup->getTypeBox();
    ASSERT_EQ(typeBox.getNumItems(), 2);
    EXPECT_EQ(typeBox.getItemText(0), "FakeLowLatency");
    EXPECT_EQ(typeBox.getItemId(1), 2);
    EXPECT_TRUE(rowsShown(typeBox));
    EXPECT_FALSE(rowsShown(setup->getDeviceBox()));
    EXPECT_TRUE(recorder.types.empty()) << "the first type arrives through the message loop";

    // Type change, then the device change it selects, then the channel choices.
    ASSERT_TRUE(pumpUntil([&] { return setup->getOutputLeft().getSelectedId() == 1; }));
    ASSERT_EQ(recorder.types.size(), 1u);
    EXPECT_EQ(recorder.types[0], first);

    auto& deviceBox = setup->getDeviceBox();
    ASSERT_EQ(deviceBox.getNumItems(), 2);
    EXPECT_EQ(deviceBox.getItemText(0), "Card A");
    EXPECT_EQ(deviceBox.getItemText(1), "Card B");
    // "Card B" is third in the type's list and would have id 3 if the excluded driver still
    // counted.
    EXPECT_EQ(deviceBox.getItemId(1), 2) << "the id follows the position after the removal";
    EXPECT_EQ(log.created, std::vector<std::string>({ "Card A" }));
    EXPECT_EQ(setup->getDevice(), nullptr) << "the device only lives to list its channels";
    EXPECT_EQ(log.deleted, 1);

    EXPECT_EQ(setup->getInputLeft().getNumItems(), 6);
    EXPECT_EQ(setup->getInputLeft().getSelectedId(), 1);
    EXPECT_EQ(setup->getInputRight().getSelectedId(), 2);
    EXPECT_EQ(setup->getOutputRight().getSelectedId(), 2);
    for (auto* box : { &setup->getInputLeft(), &setup->getInputRight(), &setup->getOutputLeft(), &setup->getOutputRight() })
        EXPECT_TRUE(rowsShown(*box));

    // Choosing the second listed device creates the one after the excluded name.
    deviceBox.setSelectedId(2, juce::sendNotificationAsync);
    ASSERT_TRUE(pumpUntil([&] { return log.created.size() == 2; }));
    EXPECT_EQ(log.created[1], "Card B");
    // Choosing a device only creates it briefly to read its channels; this call makes the one that
    // is kept.
    setup->createDevice();
    ASSERT_NE(setup->getDevice(), nullptr);
    EXPECT_EQ(setup->getDevice()->getName(), "Card B");

    // Labels and layout.
    std::map<juce::String, juce::Rectangle<int>> labels;
    for (auto* c : setup->getChildren())
        if (auto* l = dynamic_cast<juce::Label*>(c))
        {
            labels[l->getText()] = l->getBounds();
            EXPECT_EQ(l->findColour(juce::Label::textColourId).getARGB(), 0xffdbdbdbu);
        }
    // A label that is missing gives an empty rectangle from the map, so the comparison fails
    // instead of crashing. Rows are 55 apart, with each box starting 25 below its label's top.
    EXPECT_EQ(labels["Audio Type"], juce::Rectangle<int>(-3, 0, 160, 30));
    EXPECT_EQ(labels["Audio Device"], juce::Rectangle<int>(-3, 55, 160, 30));
    EXPECT_EQ(labels["Input setup"], juce::Rectangle<int>(-3, 110, 160, 30));
    EXPECT_EQ(labels["Output setup"], juce::Rectangle<int>(-3, 165, 160, 30));
    EXPECT_EQ(typeBox.getBounds(), juce::Rectangle<int>(0, 25, 160, 30));
    EXPECT_EQ(deviceBox.getBounds(), juce::Rectangle<int>(0, 80, 160, 30));
    EXPECT_EQ(setup->getInputRight().getBounds(), juce::Rectangle<int>(80, 135, 80, 30));
    EXPECT_EQ(setup->getOutputLeft().getBounds(), juce::Rectangle<int>(0, 190, 80, 30));
}

TEST_F(AudioSetupTest, AChosenChannelIsDisabledOnTheOtherSide)
{
    fill();
    ASSERT_TRUE(pumpUntil([&] { return setup->getInputLeft().getNumItems() == 6; }));
    // The initial selections also send asynchronous notifications. They are delivered here so that
    // they do not mix with the choices made below.
    ASSERT_TRUE(flushMessages()) << "the boxes' first choices";
    auto& left = setup->getInputLeft();
    auto& right = setup->getInputRight();
    left.setSelectedId(3, juce::sendNotificationAsync);
    ASSERT_TRUE(pumpUntil([&] { return ! right.isItemEnabled(3); }));
    // Only the latest choice is excluded: left started on 1 and moved to 3, so item 1 must be
    // enabled again on the right.
    for (int id = 1; id <= 6; ++id)
        EXPECT_EQ(right.isItemEnabled(id), id != 3) << id;
    right.setSelectedId(5, juce::sendNotificationAsync);
    ASSERT_TRUE(pumpUntil([&] { return ! left.isItemEnabled(5); }));
    // Right moved from 2 to 5, which frees 2 on the left.
    EXPECT_TRUE(left.isItemEnabled(2));
    EXPECT_EQ(right.getNumItems(), 6) << "disabled items stay listed";

    // No item has id 0, so excluding it enables all of them. The call acts directly and needs no
    // pumping.
    setup->excludeChannel(right, 0);
    for (int id = 1; id <= 6; ++id)
        EXPECT_TRUE(right.isItemEnabled(id));
}

TEST_F(AudioSetupTest, OneOutputChannelOpensWithThatChannelAlone)
{
    // Must precede fill, because the device that lists the channels copies the count when it is
    // created.
    first->outputs = 1;
    NullCallback cb;
    fill();
    setup->setCallback(&cb);
    ASSERT_TRUE(pumpUntil([&] { return setup->getOutputLeft().getSelectedId() == 1; }));
    EXPECT_TRUE(flushMessages());
    // An id of 0 means that nothing is selected, as there is no second channel to choose.
    EXPECT_EQ(setup->getOutputRight().getSelectedId(), 0);

    // No notification is needed, since openDevice works from the boxes' current selections.
    setup->getInputLeft().setSelectedId(3, juce::dontSendNotification);
    setup->getInputRight().setSelectedId(5, juce::dontSendNotification);
    setup->createDevice();
    EXPECT_EQ(setup->openDevice(48000, 256), 48000);
    // Bit 0 alone: left output id 1 maps to bit 0, and the unselected right box adds nothing.
    EXPECT_EQ(log.lastOutputs, juce::BigInteger(1));
    juce::BigInteger inputs;
    // Channel bits are the item id minus one, so ids 3 and 5 become bits 2 and 4.
    inputs.setBit(2);
    inputs.setBit(4);
    EXPECT_EQ(log.lastInputs, inputs);
    EXPECT_EQ(log.startedWith, &cb);
    EXPECT_TRUE(log.preprocessing);

    // Devices made just to list channels have already been counted, so the check is relative.
    const int deletedBefore = log.deleted;
    setup->closeDevice();
    EXPECT_EQ(setup->getDevice(), nullptr);
    EXPECT_EQ(log.startedWith, nullptr);
    EXPECT_FALSE(log.preprocessing);
    EXPECT_EQ(log.deleted, deletedBefore + 1);
    setup->closeDevice(); // nothing held: nothing happens
    setup->stopDevice();
}

TEST_F(AudioSetupTest, RateFallBacks)
{
    struct Case
    {
        std::set<int> accepted;
        int opensAt; // attempt that succeeds whatever the rate (0: none)
        int asked;
        std::vector<int> attempts;
        int result;
    };
    // The asked rate comes first, then up to five more tries. A refused 44100 leads to 48000, a
    // refused 48000 to 44100, and 96000 steps down to 48000; 22050 has no substitute and is
    // repeated. After six refusals the result is -1.
    const std::vector<Case> cases {
        { { 48000 }, 0, 44100, { 44100, 48000 }, 48000 },
        { {}, 0, 44100, { 44100, 48000, 44100, 48000, 44100, 48000 }, -1 },
        { {}, 0, 96000, { 96000, 48000, 44100, 48000, 44100, 48000 }, -1 },
        { {}, 0, 22050, { 22050, 22050, 22050, 22050, 22050, 22050 }, -1 },
        { {}, 6, 44100, { 44100, 48000, 44100, 48000, 44100, 48000 }, 48000 },
        { { 44100 }, 0, 96000, { 96000, 48000, 44100 }, 44100 },
    };
    NullCallback cb;
    fill();
    setup->setCallback(&cb);
    ASSERT_TRUE(pumpUntil([&] { return setup->getOutputLeft().getSelectedId() == 1; }));
    for (const auto& c : cases)
    {
        // Set before createDevice, because the device copies both values when it is made.
        first->acceptedRates = c.accepted;
        first->opensAtAttempt = c.opensAt;
        setup->createDevice();
        // Clearing also restarts the attempt count that opensAt is compared with. Otherwise the
        // four cases before the opensAt 6 one would leave at least 20 entries, and attempt 6 would
        // never come.
        log.openRates.clear();
        // An earlier successful case may have left its callback here, which would spoil the check
        // of a failing one.
        log.startedWith = nullptr;
        EXPECT_EQ(setup->openDevice(c.asked, 256), c.result) << c.asked;
        EXPECT_EQ(log.openRates, c.attempts) << c.asked;
        EXPECT_EQ(log.startedWith, c.result == -1 ? nullptr : &cb) << c.asked;
        EXPECT_NE(setup->getDevice(), nullptr) << "a device that failed to open stays held";
    }
}

TEST_F(AudioSetupTest, OpenedWithoutCallbackIsNotStarted)
{
    fill();
    ASSERT_TRUE(pumpUntil([&] { return setup->getOutputLeft().getSelectedId() == 1; }));
    setup->createDevice();
    // Opening succeeds and returns the rate even though no callback was set.
    EXPECT_EQ(setup->openDevice(44100, 256), 44100);
    EXPECT_EQ(log.startedWith, nullptr);
}

TEST_F(AudioSetupTest, TypeWithoutDevicesOrDeviceThatCannotBeMadeHoldsNothing)
{
    fill();
    ASSERT_TRUE(pumpUntil([&] { return setup->getOutputLeft().getSelectedId() == 1; }));
    // Item ids are positions plus one, so 2 is the type without devices.
    setup->getTypeBox().setSelectedId(2, juce::sendNotificationAsync);
    ASSERT_TRUE(pumpUntil([&] { return recorder.types.size() == 2; }));
    EXPECT_EQ(recorder.types[1], empty) << "the observer is told of a type without devices too";
    // The text after the check is printed only on failure, so it describes the fault; the expected
    // outcome is emptied channel boxes.
    EXPECT_TRUE(pumpUntil([&] { return setup->getInputLeft().getNumItems() == 0; }))
        << "the channels of the earlier type's device stay offered";
    EXPECT_EQ(setup->getDeviceBox().getNumItems(), 0);
    EXPECT_EQ(setup->getInputLeft().getNumItems(), 0);
    setup->createDevice();
    EXPECT_EQ(setup->getDevice(), nullptr);
    EXPECT_EQ(setup->openDevice(48000, 256), -1);

    // Back to the first type, whose devices now cannot be created.
    first->creatable = false;
    setup->getTypeBox().setSelectedId(1, juce::sendNotificationAsync);
    ASSERT_TRUE(pumpUntil([&] { return recorder.types.size() == 3; }));
    // Lets whatever the type change set off finish before the device and channel checks.
    EXPECT_TRUE(flushMessages());
    setup->createDevice();
    EXPECT_EQ(setup->getDevice(), nullptr);
    EXPECT_EQ(setup->openDevice(48000, 256), -1);
    // With no device to ask for channel names, the boxes stay empty although the type lists
    // devices.
    EXPECT_EQ(setup->getInputLeft().getNumItems(), 0);
}

TEST(AudioSetupEmpty, NoDeviceTypesAtAll)
{
    TypeRecorder recorder;
    // Built without the fixture, which always supplies two types.
    FakeSetup setup(&recorder, std::vector<std::unique_ptr<FakeType>>());
    setup.fillDeviceTypes();
    EXPECT_TRUE(flushMessages());
    EXPECT_EQ(setup.getTypeBox().getNumItems(), 0);
    EXPECT_TRUE(recorder.types.empty());
    setup.createDevice();
    EXPECT_EQ(setup.openDevice(48000, 256), -1);
}

TEST_F(AudioSetupTest, SeparateInputTypesUseTheSameDeviceForInput)
{
    // Like JACK and ALSA: inputs are listed apart, and only "Card B" has any.
    first->separateInputs = true;
    first->inputDevices = { "Card B" };
    fill();
    ASSERT_TRUE(pumpUntil([&] { return setup->getOutputLeft().getSelectedId() == 1; }));
    // The selection is made silently, so only the explicit createDevice calls add to the log.
    setup->getDeviceBox().setSelectedId(2, juce::dontSendNotification);
    setup->createDevice();
    setup->getDeviceBox().setSelectedId(1, juce::dontSendNotification);
    setup->createDevice();
    // The first entry comes from listing Card A's channels during fill, the other two from the
    // calls above. Card B is in both lists and is passed as input as well; Card A is missing from
    // inputDevices, so it gets no input name.
    EXPECT_EQ(log.createdInputs, std::vector<std::string>({ "", "Card B", "" }));
}
