// Engine reports turned into events carried out on the message thread.
#include "app/MainComponent.h"

#include "engine/session/Receiver.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>

namespace
{
// The text of a session error the engine reports.
juce::String errorText(int code)
{
    switch (code)
    {
    case 1:
        return "Login failed - please check credentials.";
    case 3:
        return "Samplerate does not fit the sessions settings.";
    case 4:
        return "The requested session could not be found.";
    // An unlisted code gives an empty string, which the Error case of handleCommandMessage takes
    // as nothing to report: no alert is shown and the session goes on. Giving a code a text here
    // therefore also makes it end the session.
    default:
        return {};
    }
}

// At most the first 15 bytes of the name, cut where a UTF-8 character begins.
juce::String chatNameFrom(const std::string& userName)
{
    size_t length = std::min<size_t>(userName.size(), 15);
    // userName[length] is the first byte dropped. If it is a continuation byte (10xxxxxx), the cut
    // lies inside a character and moves back to that character's lead byte. With 14 ASCII letters
    // and one two-byte character the size is 16, byte 15 is a continuation byte, and 14 bytes are
    // kept.
    if (length < userName.size())
        while (length > 0 && (static_cast<unsigned char>(userName[length]) & 0xc0) == 0x80)
            --length;
    return juce::String::fromUTF8(userName.data(), static_cast<int>(length));
}
} // namespace

void MainComponent::postEvent(MainEventType type, std::initializer_list<int64_t> values)
{
    auto event = std::make_unique<MainEvent>();
    event->type = static_cast<int32_t>(type);
    event->values = values;
    event->session = sessionNumber.load();
    postEvent(std::move(event));
}

int MainComponent::freeEventId() const
{
    // The low 32 bits of the tick serve as the id, and the step is made unsigned so that it wraps
    // instead of overflowing. Two events posted at tick 5000 get 5000 and 5001. The caller must
    // hold the lock until its event is in the map, or two threads could settle on the same id.
    auto id = static_cast<int32_t>(static_cast<uint32_t>(Platform::tickCount64()));
    while (events.count(id) != 0)
        id = static_cast<int32_t>(static_cast<uint32_t>(id) + 1u);
    return id;
}

void MainComponent::postEvent(std::unique_ptr<MainEvent> event)
{
    eventLock.enter();
    const int id = freeEventId();
    // The event has to be in the map before its message is posted, because the message carries
    // only the id and handleCommandMessage finds nothing to do for an id it cannot look up.
    events.emplace(id, std::move(event));
    eventLock.leave();
    postCommandMessage(id);
}

namespace
{
// A map entry holding an event with room for a channel report's values and name.
MainComponent::EventMap::node_type makeChannelEvent()
{
    // The room is reserved here so that filling the event later needs no allocation for up to
    // seven values and a name of up to 64 bytes. The scratch map exists only to make the node;
    // once extracted, the node owns its event, and key 0 is a placeholder that postChannelEvent
    // replaces.
    auto event = std::make_unique<MainEvent>();
    event->values.reserve(7);
    event->text.reserve(64);
    MainComponent::EventMap scratch;
    scratch.emplace(0, std::move(event));
    return scratch.extract(scratch.begin());
}
} // namespace

void MainComponent::postChannelEvent(MainEventType type, std::initializer_list<int64_t> values, const std::string& text)
{
    EventMap::node_type entry;
    eventLock.enter();
    if (! spareChannelEvents.empty())
    {
        entry = std::move(spareChannelEvents.back());
        spareChannelEvents.pop_back();
    }
    eventLock.leave();
    // Only a flood of new streams within one delivery empties the pool.
    if (entry.empty())
        entry = makeChannelEvent();
    // Out of the pool and not yet in the map, the entry belongs to this thread alone, so it is
    // filled without the lock.
    MainEvent& event = *entry.mapped();
    event.type = static_cast<int32_t>(type);
    event.values = values;
    event.text = text;
    event.session = sessionNumber.load();

    eventLock.enter();
    const int id = freeEventId();
    // A node's key may be changed while it is outside a map, and inserting the node links it in
    // without allocating. The id is chosen and used under one lock, so it is still free at the
    // insert.
    entry.key() = id;
    events.insert(std::move(entry));
    postedChannelEvents.push_back(id);
    eventLock.leave();
    if (! onAudioThread)
        channelEventDelivery.triggerAsyncUpdate();
}

void MainComponent::deliverChannelEvents()
{
    eventLock.enter();
    // The swap keeps the lock short: the reports are carried out without it, while new ones gather
    // in the other vector. That vector must be empty at this point, or ids already handled would
    // be queued again.
    std::swap(postedChannelEvents, deliveringChannelEvents);
    eventLock.leave();
    for (const int id : deliveringChannelEvents)
        handleCommandMessage(id);
    // Clearing keeps the capacity, so the next swap hands the posting threads a vector that
    // already has room.
    deliveringChannelEvents.clear();
    refillChannelEvents();
}

void MainComponent::refillChannelEvents()
{
    for (;;)
    {
        eventLock.enter();
        const bool full = spareChannelEvents.size() >= channelEventPool;
        eventLock.leave();
        if (full)
            return;
        // The event is made between the two locked sections, so posting threads do not wait for
        // it. They only take entries out, so the count can fall after the check but not pass the
        // limit; with 54 left, ten are made.
        auto entry = makeChannelEvent();
        eventLock.enter();
        spareChannelEvents.push_back(std::move(entry));
        eventLock.leave();
    }
}

void MainComponent::startChannelEventDelivery()
{
    // Often enough that a new stream's strip shows at once to the eye.
    channelEventDelivery.startTimer(20);
}

void MainComponent::ChannelEventDelivery::timerCallback()
{
    // Delivery comes before the check, so the tick that finds no device has still carried out what
    // was posted until then.
    main.deliverChannelEvents();
    if (main.audioSetup.getDevice() == nullptr)
        stopTimer();
}

std::unique_ptr<MainEvent> MainComponent::takeEvent(int id)
{
    eventLock.enter();
    std::unique_ptr<MainEvent> event;
    const auto it = events.find(id);
    if (it != events.end())
    {
        // Ownership passes to the caller and the map entry is freed here, on the taking thread,
        // not on the one that posted it. An unknown id, or one already taken, gives null.
        event = std::move(it->second);
        events.erase(it);
    }
    eventLock.leave();
    return event;
}

void MainComponent::handleCommandMessage(int commandId)
{
    // Both ways of delivery, the posted message and deliverChannelEvents, end here. The event is
    // taken out before its session is compared, so a stale one is discarded and does not stay in
    // the map.
    const auto event = takeEvent(commandId);
    // Reports of a session that has ended meanwhile act on nothing.
    if (event == nullptr || event->session != sessionNumber.load())
        return;

    const auto& v = event->values;
    switch (static_cast<MainEventType>(event->type))
    {
    case MainEventType::Error:
        if (! v.empty() && errorText(static_cast<int>(v[0])).isNotEmpty())
        {
            showFailure(errorText(static_cast<int>(v[0])));
            endSession();
        }
        break;
    case MainEventType::SessionStarted:
    {
        if (event->settings == nullptr)
            break;
        const SessionSettings& settings = *event->settings;
        // A buffer of 64 samples counts as synchronous, one of 128 does not.
        const bool synchronous = settings.samplesPerBuffer < 128;
        const auto role = PellimoreClient::getInstance()->getRole();
        if (role == SessionRole::Joiner)
        {
            // The joiner's device opens only now because its rate and buffer size come from the
            // session. A failed open leaves the case before the settings and the chat id are
            // stored, so pollMessages is not given this session's id.
            const int rate = audioSetup.openDevice(settings.sampleRate, settings.samplesPerBuffer);
            if (rate < 0)
            {
                showFailure("The audio device could not be opened.");
                returnToIdle();
                break;
            }
            joinerDisplay.setSession(settings, rate, synchronous);
        }
        else if (role == SessionRole::Creator)
        {
            auto* device = audioSetup.getDevice();
            creatorDisplay.setSession(settings, device != nullptr ? static_cast<int>(device->getCurrentSampleRate()) : 0,
                                      synchronous);
            chatName = chatNameFrom(settings.username);
        }
        // Copied because the event, and the settings in it, are gone when this method returns.
        runningSettings = settings;
        {
            std::lock_guard<std::mutex> guard(chatSessionLock);
            chatSessionId = settings.sessionId;
        }
        showSessionDisplay(true);
        updateTabsForRole(role);
        chatPanel.addLocalMessage("Session started");
        break;
    }
    case MainEventType::ChannelAdded:
        // The values are in the order channelAdded lists them: id, routing, enabled, gain in
        // hundredths, source kind, name editable. A gain sent as 75 becomes 0.75 again.
        if (v.size() >= 6)
            mixerView.addStrip(static_cast<int>(v[0]), juce::String::fromUTF8(event->text.c_str()),
                               static_cast<int>(v[1]), v[2] != 0, static_cast<float>(v[3]) / 100.0f,
                               static_cast<int>(v[4]), v[5] != 0, runningSettings.sampleRate, deviceBlockSize);
        break;
    case MainEventType::ChannelRemoved:
        if (! v.empty())
            mixerView.removeStrip(static_cast<int>(v[0]));
        break;
    case MainEventType::ChannelRenamed:
        if (! v.empty())
            mixerView.setStripName(static_cast<int>(v[0]), juce::String::fromUTF8(event->text.c_str()));
        break;
    case MainEventType::SessionReset:
        returnToIdle();
        break;
    case MainEventType::AudioTimeout:
        timedOutSession = event->session;
        infoDialog.setTitle("Session end");
        infoDialog.setMessage("Did not receive AudioData for XY seconds\r\nSession closing...");
        infoDialog.showOn(*this, this);
        break;
    case MainEventType::PingUpdated:
        if (! v.empty())
        {
            const auto role = PellimoreClient::getInstance()->getRole();
            if (role == SessionRole::Creator)
                creatorDisplay.updatePing(static_cast<int>(v[0]));
            else if (role == SessionRole::Joiner)
                joinerDisplay.updatePing(static_cast<int>(v[0]));
        }
        break;
    }
}

void MainComponent::reportSessionStarted(uint64_t session, const SessionSettings* settings)
{
    auto event = std::make_unique<MainEvent>();
    event->type = static_cast<int32_t>(MainEventType::SessionStarted);
    event->values = { -1 };
    if (settings != nullptr)
        event->settings = std::make_unique<SessionSettings>(*settings);
    event->session = session;
    postEvent(std::move(event));
}

void MainComponent::reportSessionEnded(uint64_t session)
{
    auto event = std::make_unique<MainEvent>();
    event->type = static_cast<int32_t>(MainEventType::SessionReset);
    event->session = session;
    postEvent(std::move(event));
}

// The number is the caller's, not the current one: an error of session 1 that arrives once session
// 2 is current keeps the 1 and is dropped by handleCommandMessage.
void MainComponent::reportError(uint64_t session, int code)
{
    auto event = std::make_unique<MainEvent>();
    event->type = static_cast<int32_t>(MainEventType::Error);
    event->values = { code };
    event->session = session;
    postEvent(std::move(event));
}

void MainComponent::reportPing(uint64_t session, int milliseconds)
{
    auto event = std::make_unique<MainEvent>();
    event->type = static_cast<int32_t>(MainEventType::PingUpdated);
    event->values = { milliseconds };
    event->session = session;
    postEvent(std::move(event));
}

// The observer calls carry no session of their own, so the report is tagged with the one that is
// current at the moment of the call.
void MainComponent::sessionStarted(const SessionSettings* settings)
{
    reportSessionStarted(sessionNumber.load(), settings);
}

void MainComponent::sessionEnded()
{
    reportSessionEnded(sessionNumber.load());
}

void MainComponent::errorOccurred(int code)
{
    reportError(sessionNumber.load(), code);
}

void MainComponent::pingMeasured(int milliseconds)
{
    reportPing(sessionNumber.load(), milliseconds);
}

// A gain that is negative, zero or not finite is sent as 0. The cap at 1e9 comes before the
// multiplication, so the result fits an int64_t. A gain of 0.756 is sent as 75.
void MainComponent::channelAdded(uint32_t id, const std::string& name, int routing, bool enabled, float gain,
                                 int sourceKind, bool nameEditable)
{
    // Gain in hundredths, the fraction dropped: 0.5 arrives as exactly 0.5.
    const double hundredths = std::isfinite(gain) && gain > 0.0f ? std::floor(std::min(double(gain), 1e9) * 100.0) : 0.0;
    postChannelEvent(MainEventType::ChannelAdded,
                     { int64_t(id), routing, enabled ? 1 : 0, int64_t(hundredths), sourceKind, nameEditable ? 1 : 0 }, name);
}

void MainComponent::channelRemoved(uint32_t id)
{
    // The receiver drops the stream at once on the calling thread, while the strip goes only when
    // the event is carried out; the stream is gone even if that event is dropped as stale.
    PellimoreClient::getInstance()->getReceiver()->removeStream(id);
    postChannelEvent(MainEventType::ChannelRemoved, { int64_t(id) }, std::string());
}

void MainComponent::channelRenamed(uint32_t id, const std::string& name)
{
    postChannelEvent(MainEventType::ChannelRenamed, { int64_t(id) }, name);
}
