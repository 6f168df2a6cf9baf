#pragma once

#include "ui/plugins/FxComponentObserver.h"

#include <memory>

// An effect host that owns the editor component its controls live in. The editor is made
// the first time it is asked for and kept for the host's lifetime.
class FxComponent : public FxComponentObserver
{
public:
    ~FxComponent() override;

    // Makes the editor and builds the host's controls into it, unless that was done already.
    juce::Component* createEditor();
    juce::Component* getEditor() const { return editor.get(); }

private:
    std::unique_ptr<juce::Component> editor;
};
