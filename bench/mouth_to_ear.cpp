// Mouth-to-ear latency through two windows on a JACK dummy server at 48 kHz: jack_delay plays
// into the creator's input, the joiner (a main_peer process) plays the session out, and
// jack_delay hears the joiner's output. For each block size and each receive-latency item of the
// joiner, prints the round trip in frames and in blocks. Run it as the UI tests run, so that the
// login it stores is not the user's:
//   tests/support/with-keyring xvfb-run -a bench_mouth_to_ear [frames ["item"]]
#include "engine/service/RestClient.h"
#include "tests/app/MainDriver.h"
#include "tests/support/JackServer.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RefService.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace maindriver;

namespace
{
constexpr int Rate = 48000;

// The JUCE clients on the server, in the order they registered their ports.
std::vector<std::string> juceClients()
{
    std::vector<std::string> names;
    jack_client_t* client = jack_client_open("m2e-look", JackNoStartServer, nullptr);
    if (client == nullptr)
        return names;
    if (const char** ports = jack_get_ports(client, "^JUCE", JACK_DEFAULT_AUDIO_TYPE, 0))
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

// One session at this block size: the median of jack_delay's readings over a few seconds, their
// spread, and how many found no signal.
void measure(int frames, const std::string& latencyItem)
{
    const std::string label = "mouth_to_ear_" + std::to_string(frames) + "_" + juce::String(latencyItem).replace(" ", "_").toLowerCase().toStdString();
    auto report = [&](const std::string& what) { std::cout << label << " " << what << std::endl; };
    JackServer jack(Rate, frames);
    if (! jack.isRunning() || ! waitForJack())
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
    if (! pumpUntil([&] { return juceClients().size() == 1; }, 30000))
        return report("no_creator_ports");
    const std::string creator = juceClients()[0];

    PeerProcess peer({ PELLIMORE_MAIN_PEER, "--fresh-user", "--join", sessionId, "--name", "Bob", "--latency", latencyItem });
    std::string line;
    if (! readPumping(peer, "STARTED ", line, 90000) || ! pumpUntil([&] { return juceClients().size() == 2; }, 30000))
        return report("no_joiner");
    std::string joiner;
    for (const auto& name : juceClients())
        if (name != creator)
            joiner = name;

    // stdbuf: jack_delay prints a reading a line, which a pipe would otherwise hold back.
    PeerProcess delay({ "/usr/bin/stdbuf", "-oL", "/usr/bin/jack_delay", "-O", creator + ":in_1", "-I", joiner + ":out_1" });
    std::vector<double> readings;
    int lost = 0;
    const auto until = juce::Time::getMillisecondCounter() + 8000;
    while (juce::Time::getMillisecondCounter() < until)
    {
        pumpFor(10);
        while (delay.readLine("", line, 5))
        {
            double value = 0.0;
            if (std::sscanf(line.c_str(), " %lf frames", &value) == 1)
                readings.push_back(value);
            else if (line.find("Signal below threshold") != std::string::npos)
                ++lost;
        }
    }
    delay.wait(0);
    endSession(*main, peer);
    main.reset();

    // The first readings come while the receiver's queue fills.
    if (readings.size() < 4)
        return report("no_readings lost " + std::to_string(lost));
    readings.erase(readings.begin(), readings.begin() + long(readings.size() / 4));
    std::sort(readings.begin(), readings.end());
    const double median = readings[readings.size() / 2];
    std::printf("%s round_trip %.1f frames\n%s round_trip %.2f blocks\n%s spread %.1f frames\n%s lost %d readings\n",
                label.c_str(), median, label.c_str(), median / frames, label.c_str(), readings.back() - readings.front(),
                label.c_str(), lost);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes { 64, 128, 256 };
    std::vector<std::string> items { "Very Low", "Low" };
    if (argc > 1)
        sizes = { std::atoi(argv[1]) };
    if (argc > 2)
        items = { argv[2] };
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const CurlGlobal curl;
    juce::ScopedJuceInitialiser_GUI gui;
    for (const int frames : sizes)
        for (const auto& item : items)
            measure(frames, item);
    return 0;
}
