/*
 * Creates the editor once, storing it before openEditor runs, so getEditor already works during
 * that call.
 */
#include "ui/plugins/FxComponent.h"

#include "ui/plugins/FxComponentEditor.h"

FxComponent::~FxComponent() = default;

juce::Component* FxComponent::createEditor()
{
    if (editor == nullptr)
    {
        editor = std::make_unique<FxComponentEditor>();
        openEditor(editor.get());
    }
    return editor.get();
}
