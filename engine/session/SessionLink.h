#pragma once
#include <atomic>

#include "engine/core/WakeEvent.h"
#include "engine/service/SessionSettings.h"
#include "engine/session/ClientRunState.h"
#include "engine/session/DatagramLink.h"

// What a session client shares with the objects it makes (Sender, Receiver, VideoSender):
// the session's mode, its settings and the datagram path to the server. They hold it
// shared, so it stays valid while their workers end after the client has gone; a link made
// on its own stands for no session (never synchronous, nothing sent).
class SessionLink
{
public:
    bool isSynchronous() const { return synchronous.load(); }
    void setSynchronous(bool value) { synchronous.store(value); }

    ClientRunState getStopState() const { return stopState.load(); }
    void requestStop() { stopState.store(ClientRunState::StopRequested); }
    // NotStarted becomes Running; a stop requested meanwhile stays requested.
    void markRunning()
    {
        ClientRunState notStarted = ClientRunState::NotStarted;
        stopState.compare_exchange_strong(notStarted, ClientRunState::Running);
    }

    // Filled by the network thread before it reports the session as started; stable after that.
    const SessionSettings& getSettings() const { return settings; }
    void setSettings(const SessionSettings& s) { settings = s; }

    DatagramLink& getDatagrams() { return datagrams; }

    // Wakes the client's network thread from its wait: a stop, a LAN socket opened or
    // closed, or ready workers taken that it makes again.
    WakeEvent& getNetworkWake() { return networkWake; }

private:
    std::atomic<bool> synchronous{false};
    std::atomic<ClientRunState> stopState{ClientRunState::NotStarted};
    SessionSettings settings;
    DatagramLink datagrams;
    WakeEvent networkWake;
};
