/*
 * Connects the list box to its model and fills that model with sessions fetched through the
 * observer. The observer must be set before buildLayout, because the model copies the pointer when
 * it is created.
 */
#include "ui/lists/RadioComponent.h"

RadioComponent::RadioComponent() = default;

RadioComponent::~RadioComponent()
{
    list.setModel(nullptr);
}

void RadioComponent::buildLayout()
{
    auto newModel = std::make_unique<RadioListModel>(observer);
    // The list is switched to the new model before the assignment frees the old one.
    list.setModel(newModel.get());
    model = std::move(newModel);
    addAndMakeVisible(list);
}

void RadioComponent::refreshSessions()
{
    PublicSessionList result;
    const bool ok = observer != nullptr && observer->fetchPublicSessions(result);

    const juce::MessageManagerLock lock;
    if (model == nullptr)
        return;
    if (ok)
        model->sessions = result.sessions;
    else
        model->sessions.clear();
    list.updateContent();
}

void RadioComponent::resized()
{
    list.setBounds(0, 0, 400, 270);
}
