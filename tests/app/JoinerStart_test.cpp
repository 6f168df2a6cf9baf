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

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

using namespace maindriver;

namespace
{
constexpr int Frames = 128;
// Blocks decoded while the device stays closed. Past the queue's maximum of 30 a queue that
// nothing pulls still grows by two blocks of every three: the device would need nearly a
// second to play this pile through, far longer than the rebuffer takes to come.
constexpr size_t PiledBlocks = 480;

// The one remote stream's blocks as the probe marks them. Every mark is made under the
// Receiver's lock, so the decodes and the pulls keep one order and appends never overlap.
std::atomic<size_t> decodedCount { 0 };
std::atomic<uint32_t> newestDecoded { 0 };
std::atomic<uint32_t> previousDecoded { 0 };
// The pile: the blocks decoded before the device's first pull, and its two newest.
std::atomic<size_t> pileSize { 0 };
std::atomic<uint32_t> pileNewest { 0 };
std::atomic<uint32_t> pileSecondNewest { 0 };
// A block decoded after the first pull has been played: the pile is behind the device.
std::atomic<bool> playedPastThePile { false };

// The sequence numbers pulled, in order; the test reads what the published count covers.
struct PullLog
{
    std::array<uint32_t, 8192> entries {};
    std::atomic<size_t> count { 0 };

    void add(uint32_t sequence)
    {
        const size_t n = count.load(std::memory_order_relaxed);
        if (n == entries.size())
            return;
        entries[n] = sequence;
        count.store(n + 1, std::memory_order_release);
    }
    std::vector<uint32_t> read() const
    {
        return { entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count.load(std::memory_order_acquire)) };
    }
} pulled;

void record(LatencyProbe::Stage stage, uint32_t sequence)
{
    if (stage == LatencyProbe::Decoded)
    {
        previousDecoded.store(newestDecoded.load());
        newestDecoded.store(sequence);
        decodedCount.fetch_add(1);
    }
    else if (stage == LatencyProbe::Pulled)
    {
        if (pulled.count.load(std::memory_order_relaxed) == 0)
        {
            pileSize.store(decodedCount.load());
            pileNewest.store(newestDecoded.load());
            pileSecondNewest.store(previousDecoded.load());
        }
        if (sequence > pileNewest.load())
            playedPastThePile.store(true);
        pulled.add(sequence);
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
        EXPECT_EQ(pulled.count.load(), 0u);

        // Once a block decoded after the device's first pull has played, every block of the pile
        // has either played or been dropped: the queue is in sequence order.
        ASSERT_TRUE(pumpUntil([] { return playedPastThePile.load(); }, 60000));
        ASSERT_GE(pileSize.load(), PiledBlocks);
        const std::vector<uint32_t> pulls = pulled.read();
        const auto played = [&pulls](uint32_t sequence) {
            return std::find(pulls.begin(), pulls.end(), sequence) != pulls.end();
        };
        const uint32_t newest = pileNewest.load();
        const auto piledPlayed = std::count_if(pulls.begin(), pulls.end(), [newest](uint32_t s) { return s <= newest; });
        // The device starts on the oldest queued blocks and plays them until the rebuffer drops the
        // rest; the rebuffer waits for the device's first block and then for the message loop,
        // so a few of the oldest play and the newest never do. With the fault the device plays
        // the pile through: shortening past the maximum drops one block of three at most, never
        // two neighbours, so one of the two newest would play.
        EXPECT_FALSE(played(newest) || played(pileSecondNewest.load()))
            << piledPlayed << " of the " << pileSize.load()
            << " blocks decoded before the device played were played, the newest of them too";

        main.joinerDisplay.stopSessionButton.triggerClick();
        EXPECT_TRUE(pumpUntil([&] { return main.joinerForm.isVisible() && ! main.isInSession(); }));
        LatencyProbe::install(nullptr);
    }
    creator.writeLine("quit");
    creator.wait(20000);
}
