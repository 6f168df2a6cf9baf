#pragma once

class DialogComponent;

// Told the user's answer once a dialog has taken itself off the screen.
class DialogComponentObserver
{
public:
    virtual ~DialogComponentObserver() = default;
    // ok: "Ok" or the return key; text: the name dialog's editor text (UTF-8, valid during the
    // call only), empty for the other dialogs.
    virtual void dialogClosed(DialogComponent* dialog, bool ok, const char* text) = 0;
};
