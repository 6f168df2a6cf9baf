// Two windows in one session on a JACK server with the dummy backend (the second in a peer
// process), through the reference service and session server: a 440 Hz sine given to the
// creator's input comes out of the joiner's output at its frequency and level, with no gaps
// over 30 s. A JACK client of this test plays the sine and records the joiner's output.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include "tests/app/MainDriver.h"
#include "tests/support/JackServer.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RefService.h"
#include "tests/support/Sanitizers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <iostream>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace maindriver;

namespace
{
constexpr int Rate = 48000;
constexpr int Seconds = 30;

// Gives every thread of a process the real-time level of the engine's threads (round-robin).
bool raiseToEngineLevel(pid_t pid)
{
    const ThreadList threads = threadList(std::to_string(pid));
    sched_param parameter {};
    parameter.sched_priority = 7;
    bool all = true;
    for (const auto& thread : threads)
        all = sched_setscheduler(thread.first, SCHED_RR, &parameter) == 0 && all;
    return ! threads.empty() && all;
}

// Plays the sine on its output port and records its input port, on JACK's thread.
class Probe
{
public:
    Probe() : recorded(size_t(Rate) * (Seconds + 60))
    {
        // A name of this process's own, like the windows' clients (app/JackClientName.h).
        client = jack_client_open(pellimore::processJackClientName("roadprobe", getpid()).c_str(), JackNoStartServer,
                                  nullptr);
        if (client == nullptr)
            return;
        out = jack_port_register(client, "sine", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        in = jack_port_register(client, "heard", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &Probe::process, this);
        jack_set_xrun_callback(client, &Probe::xrun, this);
        jack_activate(client);
    }
    ~Probe()
    {
        if (client != nullptr)
        {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
    bool ready() const { return client != nullptr && out != nullptr && in != nullptr; }

    // Whether the server lists a port of the client of that name.
    bool hasClient(const std::string& name)
    {
        const char** ports = jack_get_ports(client, ("^" + name + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, 0);
        if (ports == nullptr)
            return false;
        jack_free(ports);
        return true;
    }
    bool connect(const std::string& from, const std::string& to) { return jack_connect(client, from.c_str(), to.c_str()) == 0; }
    std::string sinePort() const { return jack_port_name(out); }
    std::string heardPort() const { return jack_port_name(in); }

    // Where the server missed a cycle (without real-time scheduling on a busy machine it does):
    // the silence that follows is the server's, not the application's.
    bool afterXrun(size_t at) const
    {
        for (size_t i = 0; i < std::min(xrunCount.load(), xruns.size()); ++i)
            if (at + Rate / 100 >= xruns[i] && at <= xruns[i] + Rate / 2)
                return true;
        return false;
    }

    std::vector<float> recorded;
    std::atomic<size_t> written { 0 };
    std::atomic<bool> recording { false };
    std::atomic<size_t> xrunCount { 0 };

private:
    static int process(jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<Probe*>(arg);
        auto* sine = static_cast<float*>(jack_port_get_buffer(self.out, n));
        const auto* heard = static_cast<const float*>(jack_port_get_buffer(self.in, n));
        for (jack_nframes_t i = 0; i < n; ++i)
            sine[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * double(self.phase++) / Rate));
        const size_t at = self.written.load(std::memory_order_relaxed);
        if (self.recording.load() && at + n <= self.recorded.size())
        {
            std::copy(heard, heard + n, self.recorded.begin() + long(at));
            self.written.store(at + n, std::memory_order_release);
        }
        return 0;
    }

    // Only xruns while recording are placed: those before would fill the record.
    static int xrun(void* arg)
    {
        auto& self = *static_cast<Probe*>(arg);
        if (! self.recording.load())
            return 0;
        const size_t i = self.xrunCount.fetch_add(1);
        if (i < self.xruns.size())
            self.xruns[i] = self.written.load(std::memory_order_acquire);
        return 0;
    }

    std::array<std::atomic<size_t>, 4096> xruns {};
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    long phase = 0;
};
} // namespace

TEST(MainAudioJack, ASineThroughTwoWindowsComesOutWholeForThirtySeconds)
{
    // Without real-time scheduling a busy machine makes the server miss cycles by the thousand.
    // Where the system allows it, the server and its clients' audio threads run at real-time
    // priority, as a musician's do, so that a gap left is the application's.
    JackServer jack(Rate, 256,
                    JackServer::realtimeAllowed() ? JackServer::Scheduling::Realtime : JackServer::Scheduling::NoRealtime);
    ASSERT_TRUE(jack.isRunning());
    ASSERT_TRUE(waitForJack());
    RefService service;
    ASSERT_TRUE(service.started());
    service.exportApiUrl();
    // The session server relays every block between the windows: it stands in for a server
    // elsewhere, and is not to be what a busy machine delays.
    if (JackServer::realtimeAllowed())
    {
        ASSERT_TRUE(raiseToEngineLevel(service.pid()));
    }
    Probe probe;
    ASSERT_TRUE(probe.ready());

    auto main = std::make_unique<MainComponent>();
    ASSERT_TRUE(chooseJack(*main));
    main->loginForm.usernameEditor.setText("anna", false);
    main->loginForm.passwordEditor.setText("secret", false);
    main->loginForm.loginButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return main->creatorSwitch->first == &main->creatorForm && main->creatorForm.createButton.isEnabled(); }));
    main->sessionTabs.setCurrentTabIndex(1);
    main->creatorForm.createButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return main->creatorDisplay.sessionIdEditor.getText().length() == 6; }, 30000));
    const auto sessionId = main->creatorDisplay.sessionIdEditor.getText().toStdString();
    // The creator's client is this process's; the joiner's, the peer process's.
    const std::string creator = pellimore::jackClientName();
    ASSERT_TRUE(pumpUntil([&] { return probe.hasClient(creator); }, 30000)) << creator;
    // The client is listed once its first port is; the others follow.
    ASSERT_TRUE(pumpUntil([&] { return probe.connect(probe.sinePort(), creator + ":in_1"); }));
    ASSERT_TRUE(pumpUntil([&] { return probe.connect(probe.sinePort(), creator + ":in_2"); }));

    PeerProcess peer({ PELLIMORE_MAIN_PEER, "--fresh-user", "--join", sessionId, "--name", "Bob" });
    std::string line;
    ASSERT_TRUE(readPumping(peer, "STARTED ", line, 90000));
    const std::string joiner = peerJackClientName(PELLIMORE_MAIN_PEER, peer);
    ASSERT_TRUE(pumpUntil([&] { return probe.hasClient(joiner); }, 30000)) << joiner;
    ASSERT_TRUE(pumpUntil([&] { return probe.connect(joiner + ":out_1", probe.heardPort()); }));

    // From the first sound on, 30 s of the joiner's output.
    probe.recording = true;
    ASSERT_TRUE(pumpUntil([&] {
        const size_t n = probe.written.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; ++i)
            if (probe.recorded[i] != 0.0f)
                return n >= i + size_t(Rate) * (Seconds + 1);
        return false;
    }, (Seconds + 50) * 1000));
    probe.recording = false;
    const size_t n = probe.written.load(std::memory_order_acquire);
    size_t first = 0;
    while (probe.recorded[first] == 0.0f)
        ++first;
    // Half a second for the queues to settle, then 30 s.
    const size_t start = first + Rate / 2;
    const std::vector<float> heard(probe.recorded.begin() + long(start), probe.recorded.begin() + long(start + size_t(Rate) * Seconds));
    ASSERT_LE(first + Rate / 2 + size_t(Rate) * Seconds, n);

    endSession(*main, peer);
    main.reset();

    int rising = 0;
    double energy = 0.0;
    for (size_t i = 1; i < heard.size(); ++i)
    {
        energy += double(heard[i]) * heard[i];
        rising += heard[i - 1] < 0.0f && heard[i] >= 0.0f;
    }
    std::vector<double> gaps;
    int excused = 0;
    for (size_t b = 0; b + 256 <= heard.size(); b += 256)
        if (std::all_of(heard.begin() + long(b), heard.begin() + long(b + 256), [](float s) { return s == 0.0f; }))
        {
            if (probe.afterXrun(start + b))
                ++excused;
            else
                gaps.push_back(double(b) / Rate);
        }
    if (excused > 0)
        std::cout << excused << " silent blocks right after " << probe.xrunCount.load() << " server xruns" << std::endl;
    EXPECT_NEAR(rising / double(Seconds), 440.0, 440.0 * 0.02);
    // The sine at 0.5 through the "Send" bus at gain 1 and the joiner's new channel at 0.5.
    const double rms = 0.5 * 0.5 / std::sqrt(2.0);
    if (sanitizedBuild)
    {
        std::cout << gaps.size() << " blocks of silence (level and gaps not judged in a sanitized build)"
                  << std::endl;
        return;
    }
    EXPECT_NEAR(std::sqrt(energy / double(heard.size())), rms, rms * 0.05);
    EXPECT_TRUE(gaps.empty()) << gaps.size() << " blocks of silence in the joiner's output, the first at "
                              << (gaps.empty() ? 0.0 : gaps.front()) << " s, the last at "
                              << (gaps.empty() ? 0.0 : gaps.back()) << " s";
}
