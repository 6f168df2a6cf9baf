#pragma once
#include <cstdint>
#include <string>

// Where a channel's audio goes besides the "Master" mix. The values are also the item
// ids of a channel strip's routing box.
struct ChannelRouting
{
    enum : int
    {
        Master = 2,
        Send = 3,
        Satellite = 4,
        Session = 5,
        MidiOut = 6,
        Internal = 7,
    };
};

// Where a channel's data comes from. Received kinds carry the StreamSource of their data;
// the local kinds (1 to 4) never expire.
struct ChannelSourceKind
{
    enum : int
    {
        MasterBus = 1,
        SendBus = 2,
        Server = 5,
        Lan = 6,
    };

    static bool isLocal(int kind) { return kind >= 1 && kind <= 4; }
};

// One mixer channel. Its fields are read and written only under the AudioMixer's lock.
class Channel
{
public:
    Channel(uint32_t id, const std::string& name, int routing, int sourceKind);
    virtual ~Channel() = default;

    // Makes the channel as new for another stream; names that fit the room the texts have
    // already are copied without allocating.
    void reset(uint32_t newId, const std::string& newName, int newRouting, int newSourceKind);

    uint32_t id;
    std::string name;
    std::string label;
    int routing;
    int satelliteTarget = 0;
    float gain = 0.5f;
    int bufferFill = 0;
    int sourceKind;
    bool enabled = true;
    bool mono = false;
    uint32_t lastSeenTick;
};
