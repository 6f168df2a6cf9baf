/*
 * Keeps the host's editor 30 pixels shorter than the container and empties the host's chain when
 * the container is destroyed.
 */
#include "ui/plugins/PluginHostContainer.h"

PluginHostContainer::PluginHostContainer(PluginHostComponent* hostToShow) : host(hostToShow)
{
}

PluginHostContainer::~PluginHostContainer()
{
    host->removeAllPlugins();
}

void PluginHostContainer::resized()
{
    if (auto* editor = host->getEditor())
    {
        editor->setBounds(getX(), getY() + 30, getWidth(), getHeight() - 30);
        host->layoutEditor(editor);
    }
}
