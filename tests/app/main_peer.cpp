// One MainComponent in its own process (the session client and the mixer are process-wide
// singletons), driven like a user would drive the window, so that the session tests can put
// two windows in one session.
//
//   main_peer --join <id> --name <chat name>   joins, answering the name dialog
//   main_peer --login <user> <password>        logs in through the login form
//   --create                                   after the login, creates a session
//   --stderr-to-stdout                         diagnostics go to standard output too
//   --fresh-user                               a config folder of its own, with no stored login
//   --no-keyring                               no D-Bus session, so no key ring, can be reached
//   --bus <address>                            the D-Bus session at that address
//   --latency <item>                           the joiner's receive-latency item, e.g. "Very Low"
// Commands on standard input: "say <text>", "expect <line>", "stop", "playing", "session-end",
// "quit". Lines printed:
//   STARTED <session id>|<session display text>   the joiner's display is shown
//   CREATED <session id>                           the creator's display shows the session's id
//   PING                                           a round trip has been measured
//   CHAT <line>                                    the expected chat line is shown
//   STOPPED <last chat line>                       the form is back after "Stop Session"
//   PLAYING                                        remote audio plays in the session
//   DIALOG <title>                                 the info dialog is shown; "Ok" is pressed next
//   ENDED <last chat line>                         after that "Ok": the forms are back, no session
//                                                  and no audio device
//   LOGGED_IN <0|1>                                the "Creator" tab holds the create form
//   ERROR <what>                                   a step failed (exit code 2)
//   THREADS <threads>                              the threads started since before the session and
//                                                  still running at the end (none: "THREADS ")
#include "engine/service/RestClient.h"
#include "tests/app/MainDriver.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <unistd.h>

namespace
{
struct Input
{
    std::mutex lock;
    std::deque<std::string> lines;
    bool ended = false;

    bool next(std::string& line)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (lines.empty())
            return false;
        line = lines.front();
        lines.pop_front();
        return true;
    }
};

void say(const std::string& line)
{
    std::cout << line << std::endl;
}

int fail(const std::string& what)
{
    say("ERROR " + what);
    return 2;
}

juce::String oneLine(const juce::String& text)
{
    return text.replace("\n", "|");
}

// Threads of the process before the session: the ones JUCE and the key ring's libraries keep for
// themselves are running by then.
maindriver::ThreadList threadsBefore;

// Carries out the commands on standard input until "quit"; the exit status.
int runCommands(MainComponent& main, Input& input)
{
    std::string command;
    for (;;)
    {
        if (! pumpUntil([&] { return input.next(command); }, 120000))
            return fail("no command");
        if (command.rfind("say ", 0) == 0)
            maindriver::typeChat(main, juce::String::fromUTF8(command.substr(4).c_str()));
        else if (command.rfind("expect ", 0) == 0)
        {
            const auto line = command.substr(7);
            if (! pumpUntil([&] { return maindriver::hasChatLine(main, line); }, 30000))
                return fail("never saw " + line);
            say("CHAT " + line);
        }
        else if (command == "stop")
        {
            main.joinerDisplay.stopSessionButton.triggerClick();
            if (! pumpUntil([&] { return main.joinerForm.isVisible() && ! main.isInSession(); }))
                return fail("the session did not stop");
            say("STOPPED " + maindriver::chatLines(main).back());
        }
        else if (command == "playing")
        {
            if (! pumpUntil([&] { return PellimoreClient::getInstance()->getReceiver()->getPlayState() == 2; }, 60000))
                return fail("no remote audio");
            say("PLAYING");
        }
        else if (command == "session-end")
        {
            if (! pumpUntil([&] { return main.infoDialog.getParentComponent() == &main; }, 120000))
                return fail("no info dialog");
            say("DIALOG " + main.infoDialog.getTitle().toStdString());
            main.infoDialog.closeDialog(true);
            if (! pumpUntil([&] {
                    return main.joinerForm.isVisible() && ! main.isInSession() && main.audioSetup.getDevice() == nullptr;
                }))
                return fail("the session did not end");
            say("ENDED " + maindriver::chatLines(main).back());
        }
        else if (command == "quit")
            return 0;
    }
}

int join(MainComponent& main, const juce::String& sessionId, const juce::String& name, const juce::String& latency,
         Input& input)
{
    if (! maindriver::chooseJack(main))
        return fail("no JACK device");
    if (latency.isNotEmpty())
    {
        auto& box = main.joinerForm.latencyBox;
        if (! pumpUntil([&] { return maindriver::indexOf(box, latency) >= 0; }))
            return fail("no latency item " + latency.toStdString());
        box.setSelectedId(box.getItemId(maindriver::indexOf(box, latency)), juce::sendNotificationSync);
    }
    threadsBefore = maindriver::threadsBeforeSession(main);
    if (! maindriver::pressJoin(main, sessionId))
        return fail("join not possible");
    if (! pumpUntil([&] { return main.nameDialog.getParentComponent() == &main; }))
        return fail("no name dialog");
    main.nameDialog.getEditor().setText(name, false);
    main.nameDialog.closeDialog(true);
    if (! pumpUntil([&] { return main.joinerDisplay.isVisible(); }, 60000))
        return fail("the session never started");
    say("STARTED " + main.joinerDisplay.sessionIdEditor.getText().toStdString() + "|"
        + oneLine(main.joinerDisplay.infoEditor.getText()).toStdString());
    if (! pumpUntil([&] { return ! main.joinerDisplay.infoEditor.getText().contains("Ping (ms): No data"); }, 30000))
        return fail("no ping");
    say("PING");

    return runCommands(main, input);
}

int create(MainComponent& main, Input& input)
{
    if (! maindriver::chooseJack(main))
        return fail("no JACK device");
    threadsBefore = maindriver::threadsBeforeSession(main);
    main.sessionTabs.setCurrentTabIndex(1);
    if (! pumpUntil([&] { return main.creatorSwitch->first == &main.creatorForm && main.creatorForm.createButton.isEnabled(); }))
        return fail("not logged in");
    main.creatorForm.createButton.triggerClick();
    if (! pumpUntil([&] { return main.creatorDisplay.sessionIdEditor.getText().length() == 6; }, 60000))
        return fail("the session was never created");
    say("CREATED " + main.creatorDisplay.sessionIdEditor.getText().toStdString());
    return runCommands(main, input);
}
} // namespace

int main(int argc, char** argv)
{
    juce::String joinId, name, user, password, latency;
    bool createSession = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--join" && i + 1 < argc)
            joinId = argv[++i];
        else if (a == "--name" && i + 1 < argc)
            name = juce::String::fromUTF8(argv[++i]);
        else if (a == "--login" && i + 2 < argc)
        {
            user = juce::String::fromUTF8(argv[++i]);
            password = juce::String::fromUTF8(argv[++i]);
        }
        else if (a == "--create")
            createSession = true;
        else if (a == "--latency" && i + 1 < argc)
            latency = juce::String::fromUTF8(argv[++i]);
        else if (a == "--stderr-to-stdout")
            dup2(STDOUT_FILENO, STDERR_FILENO);
        else if (a == "--fresh-user")
        {
            // A user with no stored login: the join asks for a chat name.
            char folder[] = "/tmp/pellimore-peer-XXXXXX";
            if (mkdtemp(folder) != nullptr)
                setenv("XDG_CONFIG_HOME", folder, 1);
        }
        else if (a == "--no-keyring")
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        else if (a == "--bus" && i + 1 < argc)
            setenv("DBUS_SESSION_BUS_ADDRESS", argv[++i], 1);
    }

    Input input;
    std::thread([&input] {
        std::string line;
        while (std::getline(std::cin, line))
        {
            std::lock_guard<std::mutex> guard(input.lock);
            input.lines.push_back(line);
        }
        std::lock_guard<std::mutex> guard(input.lock);
        input.lines.push_back("quit");
    }).detach();

    // As in the UI tests: JUCE's X error handlers without a JUCE application object.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const CurlGlobal curl;
    juce::ScopedJuceInitialiser_GUI gui;
    int status = 0;
    {
        MainComponent main;
        if (user.isNotEmpty())
        {
            main.loginForm.usernameEditor.setText(user, false);
            main.loginForm.passwordEditor.setText(password, false);
            main.loginForm.loginButton.triggerClick();
            pumpUntil([&] { return main.creatorSwitch->first == &main.creatorForm; });
            say(std::string("LOGGED_IN ") + (main.creatorSwitch->first == &main.creatorForm ? "1" : "0"));
        }
        if (joinId.isNotEmpty())
            status = join(main, joinId, name, latency, input);
        else if (createSession)
            status = create(main, input);
    }
    if (const char* folder = std::getenv("XDG_CONFIG_HOME"); folder != nullptr && std::string(folder).rfind("/tmp/pellimore-peer-", 0) == 0)
        rmdir(folder);
    if (joinId.isEmpty() && ! createSession)
        return status;
    // Every thread of the session ends once the window has gone.
    pumpUntil([&] {
        return ! PellimoreClient::getInstance()->isRunning() && maindriver::threadsStartedSince(threadsBefore).empty();
    }, 30000);
    say("THREADS " + maindriver::threadsStartedSince(threadsBefore));
    return status;
}
