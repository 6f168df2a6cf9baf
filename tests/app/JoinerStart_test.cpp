// A joiner's audio device opens only once its session has started, while the creator's blocks
// already arrive: whatever reached the jitter queue before the device played must not stay in
// it, or it stays there as latency for the whole session. The window joins a session that a
// second window (a peer process) created, both on one JACK server with the dummy backend, so
// that the creator sends at the pace at which the joiner plays.
#include <gtest/gtest.h>

#include "engine/core/LatencyProbe.h"
#include "engine/service/RestClient.h"
#include "tests/app/MainDriver.h"
#include "tests/support/JackServer.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RefService.h"
#include "tests/support/Sanitizers.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

using namespace maindriver;

namespace
{
constexpr int Frames = 128;
constexpr int VeryLowTarget = 3;
// Well past the queue's maximum of 30, where shortening would begin.
constexpr int PiledBlocks = 60;

// The one remote stream's blocks as the probe sees them: decoded into the queue, pulled out.
std::atomic<int> decodedCount { 0 };
std::atomic<uint32_t> newestDecoded { 0 };
std::atomic<int> pulledCount { 0 };
// The fewest blocks behind the newest decoded one that a pull took (its queue length after it).
std::atomic<int> leastDepth { INT_MAX };

void record(LatencyProbe::Stage stage, uint32_t sequence)
{
    if (stage == LatencyProbe::Decoded)
    {
        newestDecoded.store(sequence);
        decodedCount.fetch_add(1);
    }
    else if (stage == LatencyProbe::Pulled)
    {
        const int depth = static_cast<int>(newestDecoded.load() - sequence);
        int least = leastDepth.load();
        while (depth < least && ! leastDepth.compare_exchange_weak(least, depth)) {}
        pulledCount.fetch_add(1);
    }
}
} // namespace

TEST(JoinerStart, BlocksQueuedBeforeTheDevicePlaysDoNotStayInTheQueue)
{
    RefService service;
    ASSERT_TRUE(service.started());
    service.exportApiUrl();
    // Without real-time scheduling a busy machine makes the server and its clients miss cycles by
    // the thousand: where the system allows it, they run at real-time priority, as a musician's do.
    JackServer jack(48000, Frames,
                    JackServer::realtimeAllowed() ? JackServer::Scheduling::Realtime : JackServer::Scheduling::NoRealtime);
    ASSERT_TRUE(jack.isRunning());
    ASSERT_TRUE(waitForJack());
    PeerProcess creator({ PELLIMORE_MAIN_PEER, "--fresh-user", "--no-keyring", "--login", "anna", "secret", "--create" });
    std::string line;
    ASSERT_TRUE(creator.readLine("CREATED ", line, 90000));

    {
        MainComponent main;
        ASSERT_TRUE(chooseJack(main));
        auto& box = main.joinerForm.latencyBox;
        ASSERT_GE(indexOf(box, "Very Low"), 0);
        box.setSelectedId(box.getItemId(indexOf(box, "Very Low")), juce::sendNotificationSync);
        LatencyProbe::install(&record);
        ASSERT_TRUE(pressJoin(main, line.substr(8)));
        ASSERT_TRUE(pumpUntil([&] { return main.nameDialog.getParentComponent() == &main; }));
        main.nameDialog.getEditor().setText("Bob", false);
        main.nameDialog.closeDialog(true);

        // The session starts on the network thread, the device opens on the message thread: kept
        // from the message loop, the device stays closed while the creator's blocks pile up.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (decodedCount.load() < PiledBlocks && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(decodedCount.load(), PiledBlocks);
        EXPECT_EQ(pulledCount.load(), 0);

        ASSERT_TRUE(pumpUntil([&] { return pulledCount.load() >= 400; }, 60000));
        // The target and the block that made the stream play. The pile itself would stay at about
        // the queue's maximum of 30, where shortening begins. In a sanitized build on a busy machine
        // the receive path can stall while the queue refills and then deliver a burst, which stays
        // too (nothing below 30 is shortened): it is allowed for, still well under the pile.
        const int mostLeft = VeryLowTarget + 1 + (sanitizedBuild ? 16 : 0);
        EXPECT_LE(leastDepth.load(), mostLeft) << "the blocks piled up before the device played stayed queued";

        main.joinerDisplay.stopSessionButton.triggerClick();
        EXPECT_TRUE(pumpUntil([&] { return main.joinerForm.isVisible() && ! main.isInSession(); }));
        LatencyProbe::install(nullptr);
    }
    creator.writeLine("quit");
    creator.wait(20000);
}
