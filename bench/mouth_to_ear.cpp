// Mouth-to-ear latency through two windows on a JACK dummy server at 48 kHz: jack_delay plays
// into the creator's input, the joiner (a main_peer process) plays the session out, and
// jack_delay hears the joiner's output. The server runs with real-time scheduling where this
// machine allows it (a server without it misses cycles on a busy machine, and each miss can
// leave a block more in a queue); otherwise it runs without, and the first line says so.
// Each block size and receive-latency item of the joiner is measured in several sessions
// ("runs"): per run the median round trip over its reading and the xruns the server reported
// during it, then the least, median and greatest of the runs. Run it as the UI tests run, so that
// the login it stores is not the user's:
//   tests/support/with-keyring xvfb-run -a bench_mouth_to_ear [frames ["item" [runs]]]
#include "engine/service/RestClient.h"
#include "tests/app/MainDriver.h"
#include "tests/support/JackServer.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RefService.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace maindriver;

namespace
{
constexpr int Rate = 48000;
constexpr int ReadingMs = 8000;

// A client of the server that only looks: the windows' clients' ports, and the xruns the server
// reports (delivered to every active client).
class ServerWatch
{
public:
    ServerWatch()
    {
        // A name of this process's own, like the windows' clients (app/JackClientName.h).
        client = jack_client_open(pellimore::processJackClientName("m2e-watch", getpid()).c_str(), JackNoStartServer,
                                  nullptr);
        if (client == nullptr)
            return;
        jack_set_xrun_callback(client, &ServerWatch::xrun, this);
        jack_activate(client);
    }
    ~ServerWatch()
    {
        if (client == nullptr)
            return;
        jack_deactivate(client);
        jack_client_close(client);
    }
    bool ready() const { return client != nullptr; }
    int xruns() const { return xrunCount.load(); }

    // Whether the server lists a port of the client of that name.
    bool hasClient(const std::string& name) const
    {
        const char** ports = jack_get_ports(client, ("^" + name + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, 0);
        if (ports == nullptr)
            return false;
        jack_free(ports);
        return true;
    }

private:
    static int xrun(void* self)
    {
        static_cast<ServerWatch*>(self)->xrunCount.fetch_add(1);
        return 0;
    }

    jack_client_t* client = nullptr;
    std::atomic<int> xrunCount { 0 };
};

// An alert (a device that will not open, a failed request) runs a modal loop of its own, in
// which a run would wait for good: closed at once, the run's next step fails and says so.
class AlertCloser : private juce::Timer
{
public:
    AlertCloser() { startTimer(100); }
    ~AlertCloser() override { stopTimer(); }
    bool closedOne() const { return closed; }

private:
    void timerCallback() override
    {
        auto* modal = juce::ModalComponentManager::getInstance();
        if (modal->getNumModalComponents() == 0)
            return;
        closed = true;
        modal->cancelAllModalComponents();
    }
    bool closed = false;
};

struct Reading
{
    double frames = 0.0;  // median round trip
    double spread = 0.0;  // greatest minus least reading
    int xruns = 0;        // reported by the server during the reading
    int lost = 0;         // readings that found no signal
};

// One session at this block size: the median of jack_delay's readings over a few seconds.
std::optional<Reading> measure(int frames, const std::string& latencyItem, JackServer::Scheduling scheduling,
                               const std::string& label)
{
    AlertCloser alerts;
    auto report = [&](const std::string& what) {
        std::cout << label << " " << what << (alerts.closedOne() ? " (after an alert)" : "") << std::endl;
        return std::nullopt;
    };
    JackServer jack(Rate, frames, scheduling);
    if (! jack.isRunning() || ! waitForJack())
        return report("no_jack_server");
    ServerWatch watch;
    if (! watch.ready())
        return report("no_jack_server");
    RefService service;
    if (! service.started())
        return report("no_reference_service");
    service.exportApiUrl();

    auto main = std::make_unique<MainComponent>();
    if (! chooseJack(*main))
        return report("no_jack_device");
    main->loginForm.usernameEditor.setText("anna", false);
    main->loginForm.passwordEditor.setText("secret", false);
    main->loginForm.loginButton.triggerClick();
    if (! pumpUntil([&] { return main->creatorSwitch->first == &main->creatorForm && main->creatorForm.createButton.isEnabled(); }))
        return report("no_login");
    main->sessionTabs.setCurrentTabIndex(1);
    main->creatorForm.createButton.triggerClick();
    if (! pumpUntil([&] { return main->creatorDisplay.sessionIdEditor.getText().length() == 6; }, 30000))
        return report("no_session");
    const auto sessionId = main->creatorDisplay.sessionIdEditor.getText().toStdString();
    // The creator's client is this process's; the joiner's, the peer process's.
    const std::string creator = pellimore::jackClientName();
    if (! pumpUntil([&] { return watch.hasClient(creator); }, 30000))
        return report("no_creator_ports");

    PeerProcess peer({ PELLIMORE_MAIN_PEER, "--fresh-user", "--join", sessionId, "--name", "Bob", "--latency", latencyItem });
    std::string line;
    const std::string joiner = peerJackClientName(PELLIMORE_MAIN_PEER, peer);
    if (! readPumping(peer, "STARTED ", line, 90000) || ! pumpUntil([&] { return watch.hasClient(joiner); }, 30000))
        return report("no_joiner");

    // stdbuf: jack_delay prints a reading a line, which a pipe would otherwise hold back.
    PeerProcess delay({ "/usr/bin/stdbuf", "-oL", "/usr/bin/jack_delay", "-O", creator + ":in_1", "-I", joiner + ":out_1" });
    std::vector<double> readings;
    Reading reading;
    const int xrunsBefore = watch.xruns();
    const auto until = juce::Time::getMillisecondCounter() + ReadingMs;
    while (juce::Time::getMillisecondCounter() < until)
    {
        pumpFor(10);
        while (delay.readLine("", line, 5))
        {
            double value = 0.0;
            if (std::sscanf(line.c_str(), " %lf frames", &value) == 1)
                readings.push_back(value);
            else if (line.find("Signal below threshold") != std::string::npos)
                ++reading.lost;
        }
    }
    reading.xruns = watch.xruns() - xrunsBefore;
    delay.wait(0);
    endSession(*main, peer);
    main.reset();

    // The first readings come while the receiver's queue fills.
    if (readings.size() < 4)
        return report("no_readings lost " + std::to_string(reading.lost) + " xruns " + std::to_string(reading.xruns));
    readings.erase(readings.begin(), readings.begin() + long(readings.size() / 4));
    std::sort(readings.begin(), readings.end());
    reading.frames = readings[readings.size() / 2];
    reading.spread = readings.back() - readings.front();
    return reading;
}

// The runs of one setting, one line each, then their least, median and greatest round trip.
void measureSetting(int frames, const std::string& latencyItem, int runs, JackServer::Scheduling scheduling)
{
    const std::string label = "mouth_to_ear_" + std::to_string(frames) + "_"
                              + juce::String(latencyItem).replace(" ", "_").toLowerCase().toStdString();
    std::vector<double> blocks;
    std::string xruns;
    for (int run = 1; run <= runs; ++run)
    {
        const auto reading = measure(frames, latencyItem, scheduling, label + " run " + std::to_string(run));
        if (! reading)
            continue;
        blocks.push_back(reading->frames / frames);
        xruns += (xruns.empty() ? "" : " ") + std::to_string(reading->xruns);
        std::printf("%s run %d round_trip %.1f frames %.2f blocks spread %.1f frames xruns %d lost %d readings\n",
                    label.c_str(), run, reading->frames, reading->frames / frames, reading->spread, reading->xruns,
                    reading->lost);
        std::fflush(stdout);
    }
    if (blocks.empty())
        return;
    std::sort(blocks.begin(), blocks.end());
    const double ms = 1000.0 * frames / Rate;
    const double median = blocks[blocks.size() / 2];
    std::printf("%s round_trip_blocks min %.2f median %.2f max %.2f (%zu runs; median %.1f ms) xruns per run %s\n",
                label.c_str(), blocks.front(), median, blocks.back(), blocks.size(), median * ms, xruns.c_str());
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes { 64, 128, 256 };
    std::vector<std::string> items { "Very Low", "Low" };
    int runs = 3;
    if (argc > 1)
        sizes = { std::atoi(argv[1]) };
    if (argc > 2)
        items = { argv[2] };
    if (argc > 3)
        runs = std::max(1, std::atoi(argv[3]));
    const auto scheduling = JackServer::realtimeAllowed() ? JackServer::Scheduling::Realtime
                                                          : JackServer::Scheduling::NoRealtime;
    if (scheduling == JackServer::Scheduling::Realtime)
        std::printf("mouth_to_ear_jack realtime\n");
    else
        std::printf("mouth_to_ear_jack no_realtime (real-time scheduling is not allowed here: each xrun may leave "
                    "a block more in a queue)\n");
    std::fflush(stdout);
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const CurlGlobal curl;
    juce::ScopedJuceInitialiser_GUI gui;
    for (const int frames : sizes)
        for (const auto& item : items)
            measureSetting(frames, item, runs, scheduling);
    return 0;
}
