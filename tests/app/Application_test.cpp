// The real program in the X server: its main window appears at its size with the title bar
// buttons it should have, a second instance opens a window of its own, and a close request
// (what a window manager's close button sends) ends the program cleanly. A last run does the
// same under LeakSanitizer: preloaded into the uninstrumented program, AddressSanitizer's own
// in the instrumented one.
#include <gtest/gtest.h>

#include "app/JackClientName.h"
#include "app/PellimoreApplication.h"
#include "tests/support/RefService.h"
#include "tests/support/TiedChild.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
const char* const lsanRuntime = "/usr/lib/x86_64-linux-gnu/liblsan.so.0";

// One run of pellimore-app; killed if a test leaves it running.
class AppProcess
{
public:
    explicit AppProcess(const std::vector<std::string>& extraEnv = {})
    {
        // Ours, with the given variables in place of any of the same names.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry(*e);
            const auto given = [&](const std::string& extra) {
                return entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
            };
            if (std::none_of(extraEnv.begin(), extraEnv.end(), given))
                env.push_back(entry);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        // Killed with this program too, when it ends without the destructor.
        pid = spawnTiedChild({ PELLIMORE_APP_PATH }, {}, SIGKILL, &env);
    }
    ~AppProcess()
    {
        if (pid > 0 && ! exited)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // The exit status once the program has ended within the time, else -1.
    int waitForExit(int timeoutMs)
    {
        for (int waited = 0; ! ended() && waited < timeoutMs; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ended() ? status : -1;
    }
    // Whether the program has ended; does not wait.
    bool ended()
    {
        int raw = 0;
        if (! exited && waitpid(pid, &raw, WNOHANG) == pid)
        {
            exited = true;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        return exited;
    }
    pid_t pid = -1;

private:
    bool exited = false;
    int status = -1;
};

struct DisplayConnection
{
    DisplayConnection() : display(XOpenDisplay(nullptr))
    {
        // A window may go away between finding and asking about it: that is no reason to end
        // the test program, which is what Xlib's default error handler would do.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        // A window manager would have made these; the program only uses those that exist.
        // The connection stays open, so the server keeps them.
        if (display != nullptr)
            for (const char* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_MOTIF_WM_HINTS" })
                XInternAtom(display, atom, False);
    }
    ~DisplayConnection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    Display* display;
};

void collectNamed(Display* d, Window w, const std::string& name, std::vector<Window>& found)
{
    // The title may be stored as UTF8_STRING, which XFetchName does not read.
    XTextProperty title {};
    if (XGetWMName(d, w, &title) != 0 && title.value != nullptr)
    {
        if (std::string(reinterpret_cast<const char*>(title.value), title.nitems) == name)
            found.push_back(w);
        XFree(title.value);
    }
    Window root, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
            collectNamed(d, children[i], name, found);
        if (children != nullptr)
            XFree(children);
    }
}

// The mapped windows titled "pellimore-app" that have the main window's size. The program
// first maps a provisional window and replaces it when it switches to the native title bar.
std::vector<Window> mainWindows(Display* d)
{
    std::vector<Window> all, found;
    collectNamed(d, DefaultRootWindow(d), "pellimore-app", all);
    for (auto w : all)
    {
        XWindowAttributes a {};
        if (XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable && a.width == 660 && a.height == 740)
            found.push_back(w);
    }
    return found;
}

std::vector<Window> waitForWindows(Display* d, size_t count, int timeoutMs = 60000)
{
    std::vector<Window> windows;
    for (int waited = 0; waited < timeoutMs; waited += 100)
    {
        windows = mainWindows(d);
        if (windows.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return windows;
}

// What a window manager sends when the user clicks a window's close button.
void requestClose(Display* d, Window w)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &event);
    XFlush(d);
}

// The window functions offered to a window manager (_MOTIF_WM_HINTS), or -1 if not set.
long motifFunctions(Display* d, Window w)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    long functions = -1;
    if (XGetWindowProperty(d, w, hints, 0, 5, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success
        && data != nullptr && count >= 2)
    {
        const auto* values = reinterpret_cast<const long*>(data);
        if (values[0] & 1) // MWM_HINTS_FUNCTIONS
            functions = values[1];
    }
    if (data != nullptr)
        XFree(data);
    return functions;
}

struct ApplicationTest : testing::Test
{
    ApplicationTest() { service.exportApiUrl(); }
    RefService service;
    DisplayConnection x;
};
} // namespace

TEST_F(ApplicationTest, OpensItsWindowAndQuitsOnCloseRequest)
{
    ASSERT_NE(x.display, nullptr);
    AppProcess app;
    ASSERT_GT(app.pid, 0);
    const auto windows = waitForWindows(x.display, 1);
    ASSERT_EQ(windows.size(), 1u) << "no 660 x 740 main window appeared";
    const Window w = windows[0];

    // Minimise and close, but no maximise, and a frame that cannot be dragged to another size.
    const long functions = motifFunctions(x.display, w);
    ASSERT_NE(functions, -1);
    EXPECT_TRUE(functions & (1L << 3)) << "minimise";
    EXPECT_TRUE(functions & (1L << 5)) << "close";
    EXPECT_FALSE(functions & (1L << 4)) << "maximise";
    EXPECT_FALSE(functions & (1L << 1)) << "resize";

    requestClose(x.display, w);
    EXPECT_EQ(app.waitForExit(30000), 0);
    EXPECT_TRUE(mainWindows(x.display).empty());
}

TEST_F(ApplicationTest, ASecondInstanceOpensASecondWindow)
{
    ASSERT_NE(x.display, nullptr);
    AppProcess first;
    ASSERT_EQ(waitForWindows(x.display, 1).size(), 1u);
    AppProcess second;
    const auto windows = waitForWindows(x.display, 2);
    ASSERT_EQ(windows.size(), 2u);

    // Closing one ends its program and leaves the other running with its window.
    requestClose(x.display, windows[1]);
    for (int waited = 0; ! first.ended() && ! second.ended() && waited < 30000; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(first.ended(), second.ended()) << "exactly one program ends";
    AppProcess& closed = first.ended() ? first : second;
    AppProcess& other = first.ended() ? second : first;
    EXPECT_EQ(closed.waitForExit(0), 0);
    EXPECT_EQ(mainWindows(x.display), std::vector<Window> { windows[0] });

    requestClose(x.display, windows[0]);
    EXPECT_EQ(other.waitForExit(30000), 0);
}

TEST_F(ApplicationTest, StartAndQuitWithoutLeaks)
{
    ASSERT_NE(x.display, nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // Built with AddressSanitizer, whose own leak check runs at the exit.
    AppProcess app({ "ASAN_OPTIONS=detect_leaks=1:exitcode=23" });
#elif defined(__SANITIZE_THREAD__)
    // Another sanitizer's runtime cannot be preloaded into this build; it checks races instead.
    AppProcess app;
#else
    ASSERT_EQ(access(lsanRuntime, R_OK), 0) << "LeakSanitizer's runtime is missing";
    AppProcess app({ std::string("LD_PRELOAD=") + lsanRuntime, "LSAN_OPTIONS=exitcode=23" });
#endif
    const auto windows = waitForWindows(x.display, 1);
    ASSERT_EQ(windows.size(), 1u);
    requestClose(x.display, windows[0]);
    EXPECT_EQ(app.waitForExit(60000), 0) << "23 means LeakSanitizer found leaks (see the output)";
}

// The program's JACK client, which a musician sees in every patchbay, is named after the program;
// a test program's after its own process (tests/ui/setup/AudioSetupJack_test.cpp reads it from
// the server).
TEST(ApplicationJackName, TheProgramNamesItsJackClientAfterItself)
{
    const std::string own = pellimore::jackClientName();
    EXPECT_EQ(own, std::string(program_invocation_short_name) + "-" + std::to_string(getpid()));
    {
        pellimorejuceApplication application;
        EXPECT_STREQ(pellimore::jackClientName(), "pellimore-app");
    }
    pellimore::setJackClientName(own);
}

// Cut to fit any JACK (JACK 1 takes 32 characters), the process id kept whole.
TEST(ApplicationJackName, AProcessNameFitsJack)
{
    EXPECT_EQ(pellimore::processJackClientName("main_peer", 4711), "main_peer-4711");
    const std::string cut = pellimore::processJackClientName(std::string(100, 'a'), 4194304);
    EXPECT_EQ(cut, std::string(size_t(pellimore::maxJackClientNameLength) - 8, 'a') + "-4194304");
    EXPECT_EQ(pellimore::processJackClientName("odd:name", 1), "odd_name-1");
    pellimore::setJackClientName(std::string(100, 'b'));
    EXPECT_EQ(std::string(pellimore::jackClientName()), std::string(size_t(pellimore::maxJackClientNameLength), 'b'));
    pellimore::setJackClientName("");
    EXPECT_EQ(std::string(pellimore::jackClientName()),
              std::string(program_invocation_short_name) + "-" + std::to_string(getpid()));
}
