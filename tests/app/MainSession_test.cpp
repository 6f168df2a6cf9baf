// Sessions from the window against the reference service and session server, on a JACK
// server with the dummy backend: two windows (the second in a peer process) in one session,
// each error with its alert and the way back to the forms, and stopping at awkward moments.
#include <gtest/gtest.h>

#include "app/AudioTimeout.h"
#include "engine/service/RestClient.h"
#include "engine/session/Receiver.h"
#include "platform/LoginStore.h"
#include "tests/app/MainDriver.h"
#include "tests/support/JackServer.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RefService.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

using namespace maindriver;

namespace
{
// Runs the message loop until everything posted so far has been handled.
void drainMessages()
{
    bool reached = false;
    juce::MessageManager::callAsync([&reached] { reached = true; });
    pumpUntil([&] { return reached; });
}

// Waits for a condition of the engine while the message loop does not run: whatever the engine
// posts meanwhile stays waiting.
bool waitWithoutMessages(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool remoteAudioPlays()
{
    return PellimoreClient::getInstance()->getReceiver()->getPlayState() == 2;
}

// The blocks waiting in the remote stream's receive queue, seen by pulling one of them as the
// audio device would.
int queuedBlocks()
{
    std::vector<PulledAudio> pulled;
    PellimoreClient::getInstance()->getReceiver()->pullAudio(256, pulled);
    return pulled.empty() ? 0 : pulled.front().queueLength;
}

bool formsShown(MainComponent& main)
{
    return main.joinerForm.isVisible() && ! main.joinerDisplay.isVisible() && ! main.creatorDisplay.isVisible()
           && main.creatorSwitch->first->isVisible() && main.audioSetup.isEnabled();
}

// Lets the peer's window close and checks that its process ended without threads of its session.
void quitPeer(PeerProcess& peer)
{
    std::string line;
    peer.writeLine("quit");
    ASSERT_TRUE(readPumping(peer, "THREADS ", line));
    EXPECT_EQ(peer.wait(30000), 0);
    EXPECT_EQ(line, "THREADS ") << "the peer's process kept threads of its session";
}

// The client, the poll thread and every other thread of the session end.
void expectNoSessionThreads(MainComponent& main, const ThreadList& before)
{
    EXPECT_TRUE(pumpUntil([&] {
        return ! PellimoreClient::getInstance()->isRunning() && ! main.isThreadRunning()
               && threadsStartedSince(before).empty();
    }, 30000)) << "threads left by the session: " << threadsStartedSince(before);
}

struct MainSessionTest : testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(jack->isRunning()) << "jackd could not be started";
        ASSERT_TRUE(waitForJack()) << "the JACK server never came up";
        ASSERT_TRUE(service.started());
        service.exportApiUrl();
        // Each test starts without a stored login.
        std::remove(LoginStore::filePath().c_str());
    }

    // Logs in through the login form; the "Creator" tab then holds the create form.
    void logIn(MainComponent& main, const juce::String& user, const juce::String& password)
    {
        main.loginForm.usernameEditor.setText(user, false);
        main.loginForm.passwordEditor.setText(password, false);
        main.loginForm.loginButton.triggerClick();
        // The form clears its editors once the login has been checked.
        ASSERT_TRUE(pumpUntil([&] {
            return main.loginForm.passwordEditor.isEmpty() && main.creatorSwitch->first == &main.creatorForm
                   && main.creatorForm.createButton.isEnabled();
        }));
        main.sessionTabs.setCurrentTabIndex(1);
    }

    // Presses "Create Session"; the id of the session once the display shows it, else empty.
    std::string pressCreate(MainComponent& main)
    {
        // The display keeps the id of a session before until the new one has started.
        const auto before = main.creatorDisplay.sessionIdEditor.getText();
        main.creatorForm.createButton.triggerClick();
        if (! pumpUntil([&] {
                const auto id = main.creatorDisplay.sessionIdEditor.getText();
                return id.length() == 6 && id != before;
            }, 30000))
        {
            ADD_FAILURE() << "the session never showed its id";
            return {};
        }
        return main.creatorDisplay.sessionIdEditor.getText().toStdString();
    }

    // Creates a session on the given service, which the caller stops to take the session server
    // away, and has a peer join it; the peer once remote audio plays in both windows, else null.
    std::unique_ptr<PeerProcess> playWithPeer(MainComponent& main, const RefService& own)
    {
        own.exportApiUrl();
        const auto sessionId = pressCreate(main);
        auto peer = std::make_unique<PeerProcess>(
            std::vector<std::string> { PELLIMORE_MAIN_PEER, "--fresh-user", "--join", sessionId, "--name", "Bob" });
        std::string line;
        peer->writeLine("playing");
        if (sessionId.size() != 6 || ! readPumping(*peer, "PLAYING", line, 150000) || ! pumpUntil(remoteAudioPlays, 60000))
        {
            ADD_FAILURE() << "remote audio never played in both windows";
            return nullptr;
        }
        return peer;
    }

    std::unique_ptr<JackServer> jack = std::make_unique<JackServer>();
    RefService service;
};
} // namespace

TEST_F(MainSessionTest, TwoWindowsMeetInOneSessionChatAndStop)
{
    auto main = std::make_unique<MainComponent>();
    ASSERT_TRUE(chooseJack(*main));
    logIn(*main, "anna", "secret");
    const auto threadsBefore = threadsBeforeSession(*main);

    const juce::String sessionId = pressCreate(*main);
    ASSERT_EQ(sessionId.length(), 6);
    EXPECT_TRUE(main->creatorDisplay.isVisible());
    EXPECT_FALSE(main->creatorForm.isVisible());
    EXPECT_FALSE(main->audioSetup.isEnabled());
    EXPECT_TRUE(main->chatTabs.isEnabled());
    // Once when "Create Session" was pressed, once when the service confirmed it.
    ASSERT_TRUE(pumpUntil([&] { return countChatLines(*main, "Session started") == 2; }));
    EXPECT_TRUE(main->creatorDisplay.infoEditor.getText().contains("SR (kHz): 48 (48)"));

    PeerProcess peer({ PELLIMORE_MAIN_PEER, "--fresh-user", "--join", sessionId.toStdString(), "--name", "Bob" });
    std::string line;
    ASSERT_TRUE(readPumping(peer, "STARTED ", line, 90000));
    EXPECT_EQ(line.substr(8, 6), sessionId.toStdString());
    EXPECT_NE(line.find("SR (kHz): 48 (48)"), std::string::npos) << line;
    ASSERT_TRUE(readPumping(peer, "PING", line));
    ASSERT_TRUE(pumpUntil([&] { return ! main->creatorDisplay.infoEditor.getText().contains("Ping (ms): No data"); },
                          30000));

    // Each sees the other's message (the creator's chat name is the service's user name).
    typeChat(*main, "hello from anna");
    peer.writeLine("say hello from bob");
    ASSERT_TRUE(pumpUntil([&] { return hasChatLine(*main, "Bob: hello from bob"); }, 30000));
    peer.writeLine("expect anna: hello from anna");
    ASSERT_TRUE(readPumping(peer, "CHAT ", line));
    // A message is shown once, when the poll brings it back.
    EXPECT_EQ(countChatLines(*main, "anna: hello from anna"), 1);

    peer.writeLine("stop");
    ASSERT_TRUE(readPumping(peer, "STOPPED ", line));
    EXPECT_EQ(line, "STOPPED Session stopped");
    quitPeer(peer);

    main->creatorDisplay.stopSessionButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return hasChatLine(*main, "Session finished"); }));
    EXPECT_TRUE(formsShown(*main));
    EXPECT_TRUE(main->creatorForm.isVisible());
    EXPECT_EQ(main->audioSetup.getDevice(), nullptr);
    expectNoSessionThreads(*main, threadsBefore);
}

TEST_F(MainSessionTest, EachErrorShowsItsAlertAndTheFormsComeBack)
{
    struct Case
    {
        const char* name;
        std::function<void(MainComponent&)> provoke;
        juce::String text;
    };
    const juce::String refused = "http://127.0.0.1:" + juce::String(RefService().httpPort());
    const std::vector<Case> cases {
        { "wrong password",
          [&](MainComponent& main) {
              logIn(main, "anna", "secret");
              // The key ring's answer to the login's store sets the right digest back: it is let
              // arrive before the wrong one is put in its place.
              ASSERT_TRUE(settleKeyRing(main));
              main.storedPasswordDigest = md5Of("not the password");
              main.creatorForm.createButton.triggerClick();
          },
          "Login failed - please check credentials." },
        { "unknown session",
          [&](MainComponent& main) {
              main.chatName = "Bob";
              ASSERT_TRUE(pressJoin(main, "ZZZZZZ"));
          },
          "The requested session could not be found." },
        { "service unreachable",
          [&](MainComponent& main) {
              // A port that was the service's a moment ago: nothing listens there any more.
              setenv("PELLIMORE_API_URL", refused.toRawUTF8(), 1);
              main.chatName = "Bob";
              ASSERT_TRUE(pressJoin(main, "ABCDEF"));
          },
          "The requested session could not be found." },
        { "rate mismatch", [](MainComponent& main) { main.errorOccurred(3); },
          "Samplerate does not fit the sessions settings." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        service.exportApiUrl();
        AlertCatcher alerts;
        MainComponent main;
        ASSERT_TRUE(chooseJack(main));
        c.provoke(main);
        ASSERT_TRUE(pumpUntil([&] { return ! alerts.messages.empty() && hasChatLine(main, "Session stopped"); }, 60000));
        EXPECT_EQ(alerts.titles, std::vector<juce::String> { "Failure" });
        EXPECT_EQ(alerts.messages, std::vector<juce::String> { c.text });
        EXPECT_TRUE(formsShown(main));
        EXPECT_EQ(main.audioSetup.getDevice(), nullptr);
        EXPECT_FALSE(main.isInSession());
    }
}

TEST_F(MainSessionTest, ADeviceThatWillNotOpenStartsNoSession)
{
    for (const bool create : { true, false })
    {
        SCOPED_TRACE(create ? "create" : "join");
        if (jack == nullptr)
            jack = std::make_unique<JackServer>();
        ASSERT_TRUE(waitForJack());
        AlertCatcher alerts;
        MainComponent main;
        ASSERT_TRUE(chooseJack(main));
        // The device is listed, but its server has gone when the session asks for it.
        jack.reset();
        if (create)
        {
            logIn(main, "anna", "secret");
            main.creatorForm.createButton.triggerClick();
        }
        else
        {
            main.chatName = "Bob";
            SessionSettings created;
            ASSERT_TRUE(RestClient().createSession("carl", md5Of("pw"), 48000, 256, 16, 105, "de_DE", false, "", created));
            ASSERT_TRUE(pressJoin(main, created.sessionId));
        }
        ASSERT_TRUE(pumpUntil([&] { return ! alerts.messages.empty(); }, 60000));
        EXPECT_EQ(alerts.messages, std::vector<juce::String> { "The audio device could not be opened." });
        ASSERT_TRUE(pumpUntil([&] { return formsShown(main) && ! main.isInSession(); }));
        EXPECT_FALSE(hasChatLine(main, "Session started"));
    }
}

TEST_F(MainSessionTest, StopDuringTheCreateRequestLeavesNoStaleDisplay)
{
    MainComponent main;
    ASSERT_TRUE(chooseJack(main));
    logIn(main, "anna", "secret");
    ASSERT_TRUE(service.delayNextRequest(1500));
    main.creatorForm.createButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return main.creatorDisplay.isVisible(); }));
    std::weak_ptr<PellimoreClient> client;
    {
        const auto held = PellimoreClient::getInstance();
        EXPECT_TRUE(held->isRunning());
        client = held;
    }

    main.creatorDisplay.stopSessionButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return hasChatLine(main, "Session finished"); }));
    // The stopped client still gets its reply and reports the start: that report is dropped.
    ASSERT_TRUE(pumpUntil([&] { return client.expired(); }, 30000));
    drainMessages();
    EXPECT_TRUE(formsShown(main));
    EXPECT_TRUE(main.creatorDisplay.sessionIdEditor.isEmpty());
    EXPECT_EQ(countChatLines(main, "Session started"), 1);
    EXPECT_EQ(main.audioSetup.getDevice(), nullptr);
}

TEST_F(MainSessionTest, ClosingTheWindowMidSessionEndsEverything)
{
    auto main = std::make_unique<MainComponent>();
    ASSERT_TRUE(chooseJack(*main));
    logIn(*main, "anna", "secret");
    const auto threadsBefore = threadsBeforeSession(*main);
    main->creatorForm.createButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return main->creatorDisplay.sessionIdEditor.getText().length() == 6; }, 30000));

    // The poll's next request gets no answer for far longer than any test runs: closing the
    // window must not wait for it.
    const int polled = service.lastRequest().count;
    ASSERT_TRUE(service.delayNextRequest(3600 * 1000));
    ASSERT_TRUE(pumpUntil([&] {
        const auto request = service.lastRequest();
        return request.count > polled && request.path.rfind("/api/v1/messenger/messages/", 0) == 0;
    }, 30000));
    main.reset();
    EXPECT_TRUE(pumpUntil([&] {
        return ! PellimoreClient::getInstance()->isRunning() && threadsStartedSince(threadsBefore).empty();
    }, 30000)) << "threads left by the session: " << threadsStartedSince(threadsBefore);
}

TEST_F(MainSessionTest, ASecondJoinPressWhileAJoinIsInFlightIsIgnored)
{
    AlertCatcher alerts;
    MainComponent main;
    ASSERT_TRUE(chooseJack(main));
    main.chatName = "Bob";
    const int requestsBefore = service.lastRequest().count;
    ASSERT_TRUE(service.delayNextRequest(1500));
    ASSERT_TRUE(pressJoin(main, "ZZZZZZ"));
    ASSERT_TRUE(pumpUntil([&] { return main.isInSession(); }));
    main.joinerForm.joinButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return hasChatLine(main, "Session stopped"); }, 30000));
    drainMessages();
    EXPECT_EQ(alerts.messages, std::vector<juce::String> { "The requested session could not be found." });
    EXPECT_EQ(service.lastRequest().count, requestsBefore + 1);
}

TEST_F(MainSessionTest, ThePollHandsOverNewMessagesAndStartsAgainForANewSession)
{
    MainComponent main;
    ASSERT_TRUE(chooseJack(main));
    logIn(main, "anna", "secret");
    main.creatorForm.createButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return main.creatorDisplay.sessionIdEditor.getText().length() == 6; }, 30000));
    const auto sessionId = main.creatorDisplay.sessionIdEditor.getText().toStdString();

    // Ids 5, 7, 6 in one reply: 6 is older than 7 and is skipped.
    const auto message = [](int id, const char* type, const char* content) {
        return "{\"id\": " + std::to_string(id) + ", \"sender\": \"zoe\", \"caption\": \"c\", \"contentType\": \"" + type
               + "\", \"content\": \"" + content + "\", \"timestamp\": \"2024-01-01T10:00:00.000Z\"}";
    };
    RefService::Reply reply;
    reply.body = "{\"sessionId\": \"" + sessionId + "\", \"timestamp\": \"2024-01-01T10:00:00.000Z\", \"messages\": ["
                 + message(5, "CHAT", "five") + ", " + message(7, "CHANNEL_SETTINGS", "seven") + ", "
                 + message(6, "CHAT", "six") + "]}";
    ASSERT_TRUE(service.setNextReply(reply));
    ASSERT_TRUE(pumpUntil([&] { return hasChatLine(main, "zoe: seven"); }, 30000));
    EXPECT_TRUE(hasChatLine(main, "zoe: five"));
    EXPECT_FALSE(hasChatLine(main, "zoe: six"));
    ASSERT_EQ(main.channelSettingsList.messages.size(), 1u);
    EXPECT_EQ(main.channelSettingsList.messages[0].content, "seven");

    // A new session's messages are all shown, whatever the ids of the one before.
    main.creatorDisplay.stopSessionButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return hasChatLine(main, "Session finished"); }));
    main.creatorForm.createButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] {
        return main.creatorDisplay.isVisible() && main.creatorDisplay.sessionIdEditor.getText().length() == 6
               && main.creatorDisplay.sessionIdEditor.getText().toStdString() != sessionId;
    }, 30000));
    ASSERT_TRUE(pumpUntil([&] { return countChatLines(main, "Session started") == 4; }, 30000));
    typeChat(main, "again");
    ASSERT_TRUE(pumpUntil([&] { return hasChatLine(main, "anna: again"); }, 30000));
}

TEST(AudioTimeoutTest, OnlyMoreThanTenSecondsWithoutDataCount)
{
    struct Case
    {
        const char* name;
        uint32_t lastDataTick;
        uint32_t now;
        bool timedOut;
    };
    const Case cases[] {
        { "exactly 10000 ms", 1000, 11000, false },
        { "10001 ms", 1000, 11001, true },
        { "10000 ms across the counter's wrap", 0xfffff000u, 0xfffff000u + 10000u, false },
        { "10001 ms across the counter's wrap", 0xfffff000u, 0xfffff000u + 10001u, true },
        { "a datagram stamped just after now was read", 5000, 4990, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(audioTimedOutAt(c.now, c.lastDataTick), c.timedOut) << c.name;
}

TEST_F(MainSessionTest, WhenTheSessionServerStopsBothWindowsEndTheSessionThroughTheDialog)
{
    // A service of this test's own, stopped mid-session: its session server goes with it.
    auto stopping = std::make_unique<RefService>();
    ASSERT_TRUE(stopping->started());
    auto main = std::make_unique<MainComponent>();
    ASSERT_TRUE(chooseJack(*main));
    logIn(*main, "anna", "secret");
    const auto threadsBefore = threadsBeforeSession(*main);
    const auto peerProcess = playWithPeer(*main, *stopping);
    ASSERT_NE(peerProcess, nullptr);
    auto& peer = *peerProcess;

    stopping.reset();
    peer.writeLine("session-end");
    // The dialog comes whether or not the mixer has released the silent streams by then.
    ASSERT_TRUE(pumpUntil([&] { return main->infoDialog.getParentComponent() == main.get(); }, 120000));
    EXPECT_EQ(main->infoDialog.getTitle(), "Session end");
    EXPECT_EQ(main->infoDialog.getMessage(), "Did not receive AudioData for XY seconds\r\nSession closing...");
    std::string line;
    ASSERT_TRUE(readPumping(peer, "DIALOG ", line, 120000));
    EXPECT_EQ(line, "DIALOG Session end");

    main->infoDialog.closeDialog(true);
    ASSERT_TRUE(pumpUntil([&] { return hasChatLine(*main, "Session stopped"); }));
    EXPECT_TRUE(formsShown(*main));
    EXPECT_EQ(main->audioSetup.getDevice(), nullptr);
    expectNoSessionThreads(*main, threadsBefore);
    drainMessages();
    EXPECT_EQ(countChatLines(*main, "Session stopped"), 1);

    ASSERT_TRUE(readPumping(peer, "ENDED ", line));
    EXPECT_EQ(line, "ENDED Session stopped");
    quitPeer(peer);
}

TEST_F(MainSessionTest, ATimeOutWhoseSessionStoppedBeforeItsDialogShowedLeavesTheNextSessionItsOwn)
{
    auto main = std::make_unique<MainComponent>();
    ASSERT_TRUE(chooseJack(*main));
    logIn(*main, "anna", "secret");
    for (const bool stopFirst : { true, false })
    {
        SCOPED_TRACE(stopFirst ? "stopped before the dialog showed" : "the next session");
        auto stopping = std::make_unique<RefService>();
        const auto peer = playWithPeer(*main, *stopping);
        ASSERT_NE(peer, nullptr);
        stopping.reset();
        peer->writeLine("session-end");
        if (stopFirst)
        {
            // The time-out is noted and its dialog posted, but "Stop Session" is handled first.
            ASSERT_TRUE(waitWithoutMessages([&] { return main->audioTimedOut.load(); }, 120000));
            main->stopSession();
            drainMessages();
            EXPECT_EQ(main->infoDialog.getParentComponent(), nullptr);
            EXPECT_TRUE(hasChatLine(*main, "Session finished"));
        }
        else
        {
            ASSERT_TRUE(pumpUntil([&] { return main->infoDialog.getParentComponent() == main.get(); }, 120000));
            main->infoDialog.closeDialog(true);
            EXPECT_TRUE(pumpUntil([&] { return hasChatLine(*main, "Session stopped"); }));
        }
        std::string line;
        ASSERT_TRUE(readPumping(*peer, "ENDED ", line, 120000));
        quitPeer(*peer);
    }
}

TEST_F(MainSessionTest, ASecondJoinPressWhileJoiningASessionThatStartsIsIgnored)
{
    PeerProcess creator({ PELLIMORE_MAIN_PEER, "--login", "anna", "secret", "--create" });
    std::string line;
    ASSERT_TRUE(creator.readLine("CREATED ", line, 90000));
    const auto sessionId = line.substr(8);

    MainComponent main;
    ASSERT_TRUE(chooseJack(main));
    main.chatName = "Bob";
    main.joinerForm.sessionIdEditor.setText(sessionId, true);
    ASSERT_TRUE(pumpUntil([&] { return main.joinerForm.joinButton.isEnabled(); }));
    // Both presses reach the form while the message loop is held, as clicks do when it is busy:
    // the second comes once the session has started and the creator's audio has queued up (no
    // device plays it yet), with the start still waiting to be shown.
    const auto press = [&] { main.joinerForm.buttonClicked(&main.joinerForm.joinButton); };
    press();
    ASSERT_TRUE(main.isInSession());
    int queued = 0;
    ASSERT_TRUE(waitWithoutMessages([&] { return (queued = queuedBlocks()) >= 150; }, 60000));
    press();
    // One block more is pulled to look; the queue has only grown since.
    EXPECT_GE(queuedBlocks() + 1, queued) << "the second press flushed the receive queue";

    ASSERT_TRUE(pumpUntil([&] { return main.joinerDisplay.isVisible(); }, 30000));
    drainMessages();
    EXPECT_EQ(countChatLines(main, "Session started"), 1);
    // The start opened the one device there is, and it plays.
    ASSERT_NE(main.audioSetup.getDevice(), nullptr);
    EXPECT_TRUE(main.audioSetup.getDevice()->isOpen());
    EXPECT_TRUE(main.audioSetup.getDevice()->isPlaying());

    main.joinerDisplay.stopSessionButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return hasChatLine(main, "Session stopped"); }));
    quitPeer(creator);
}
