#pragma once
// The key ring's own prompt (gcr's prompter, started by the key ring on this test's X display),
// answered or dismissed as a user would: by typing into it.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace keyringprompt
{
// The prompter's dialog, once it is on the screen.
inline Window findPrompt(Display* display, Window window)
{
    XClassHint hint {};
    if (XGetClassHint(display, window, &hint) != 0)
    {
        const bool prompter = std::strcmp(hint.res_class, "Gcr-prompter") == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes attributes {};
        // The prompter keeps a small hidden window besides the dialog.
        if (prompter && XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable
            && attributes.width > 100)
            return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0)
    {
        for (unsigned i = 0; i < count && found == 0; ++i)
            found = findPrompt(display, children[i]);
        if (children != nullptr)
            XFree(children);
    }
    return found;
}

inline Window findPrompt(Display* display)
{
    return findPrompt(display, DefaultRootWindow(display));
}

// Types the text, then Return, or only Escape when escape is set, into the prompt.
inline bool typeIntoPrompt(const std::string& text, bool escape)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const Window prompt = findPrompt(display);
    if (prompt != 0)
    {
        XSetInputFocus(display, prompt, RevertToParent, CurrentTime);
        auto press = [display](KeySym symbol) {
            const KeyCode code = XKeysymToKeycode(display, symbol);
            XTestFakeKeyEvent(display, code, True, 0);
            XTestFakeKeyEvent(display, code, False, 0);
        };
        if (escape)
            press(XK_Escape);
        else
        {
            for (const char c : text)
                press(static_cast<KeySym>(static_cast<unsigned char>(c)));
            press(XK_Return);
        }
        XSync(display, False);
    }
    XCloseDisplay(display);
    return prompt != 0;
}

// The key ring of the test's D-Bus session (unlocked with "test" by with-keyring), locked, with
// its prompts shown on this test's display.
class LockedKeyRing
{
public:
    LockedKeyRing()
    {
        display = XOpenDisplay(nullptr);
        // The bus starts the prompter with the bus's environment, which has no display.
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus != nullptr)
        {
            GVariantBuilder environment;
            g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
            for (const char* name : { "DISPLAY", "XAUTHORITY" })
                if (const char* value = std::getenv(name))
                    g_variant_builder_add(&environment, "{ss}", name, value);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "UpdateActivationEnvironment", g_variant_new("(a{ss})", &environment), nullptr,
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
            prompterReady = reply != nullptr;
            if (reply != nullptr)
                g_variant_unref(reply);
            g_object_unref(bus);
        }
        g_clear_error(&error);
    }

    ~LockedKeyRing()
    {
        stopGuard();
        if (display == nullptr)
            return;
        if (findPrompt(display) != 0)
            dismiss();
        XCloseDisplay(display);
    }

    bool ready() const { return display != nullptr && prompterReady; }

    // Locks the default collection: the next store asks for the key ring's password ("test").
    // It stays locked until a prompt is answered.
    static bool lock()
    {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        bool locked = false;
        if (service != nullptr)
        {
            SecretCollection* collection =
                secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
            if (collection != nullptr)
            {
                GList* objects = g_list_append(nullptr, collection);
                secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
                locked = secret_collection_get_locked(collection) != FALSE;
                g_list_free(objects);
                g_object_unref(collection);
            }
            g_object_unref(service);
        }
        g_clear_error(&error);
        return locked;
    }

    bool promptShown() { return findPrompt(display) != 0; }
    static bool answer(const std::string& password) { return typeIntoPrompt(password, false); }
    static bool dismiss() { return typeIntoPrompt(std::string(), true); }

    // A window that waits for the prompt's answer cannot answer it: after this long a thread of
    // its own dismisses it, so that such a test fails instead of hanging.
    void guard(int timeoutMs)
    {
        stopGuard();
        guarding = true;
        guardThread = std::thread([this, timeoutMs] {
            std::unique_lock<std::mutex> guard(guardLock);
            if (! guardWake.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return ! guarding; }))
                dismiss();
        });
    }

    void stopGuard()
    {
        {
            std::lock_guard<std::mutex> guard(guardLock);
            guarding = false;
        }
        guardWake.notify_all();
        if (guardThread.joinable())
            guardThread.join();
    }

private:
    Display* display = nullptr;
    bool prompterReady = false;
    std::mutex guardLock;
    std::condition_variable guardWake;
    bool guarding = false;
    std::thread guardThread;
};
} // namespace keyringprompt
