/*
 * Fills the chain table from the data source, which is asked again at each paint or refresh, so no
 * copy can go stale here. A routing box carries its row number as its component ID:
 * refreshComponentForCell writes it, and comboBoxChanged reads it to know which plug-in to change.
 */
#include "ui/plugins/PluginChainModel.h"

#include "ui/plugins/PluginRouting.h"

PluginChainModel::PluginChainModel(PluginChainModelDataSource* dataSourceToUse) : dataSource(dataSourceToUse)
{
}

int PluginChainModel::getNumRows()
{
    return dataSource->getNumPlugins();
}

void PluginChainModel::paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected)
{
    // JUCE may ask for rows past the end of the list.
    if (row >= dataSource->getNumPlugins())
        return;
    g.fillAll(juce::Colour(selected ? 0xffc0c0c0 : 0xff000000));
    g.setColour(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x80)));
    g.drawLine(0.0f, static_cast<float>(height), static_cast<float>(width), static_cast<float>(height));
}

void PluginChainModel::paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected)
{
    if (row >= dataSource->getNumPlugins())
        return;
    g.setFont(14.0f);
    g.setColour(juce::Colour(selected ? 0xff000000 : 0xffc0c0c0));
    if (column == 1)
        g.drawFittedText(dataSource->getPluginName(row), 0, 0, width, height, juce::Justification::centredLeft, 1);
}

juce::Component* PluginChainModel::refreshComponentForCell(int row, int column, bool, juce::Component* existing)
{
    if (column != 2)
        return existing;
    // The cast holds because column 2 only ever receives boxes made below.
    auto* box = static_cast<juce::ComboBox*>(existing);
    if (box == nullptr)
    {
        box = new juce::ComboBox(); // owned by the table from here on
        box->addItem("L/R", PluginRouting::LeftRight);
        box->addItem("M/S", PluginRouting::MidSide);
        box->addItem("M", PluginRouting::Mid);
        box->addItem("S", PluginRouting::Side);
        box->addItem("Bypass", PluginRouting::Bypass);
        box->addListener(this);
    }
    // The table reuses boxes for other rows, so the ID is renewed at each refresh, before the
    // selection whose asynchronous callback reads it.
    box->setComponentID(juce::String(row));
    box->setSelectedId(dataSource->getRouting(row), juce::sendNotificationAsync);
    return box;
}

void PluginChainModel::comboBoxChanged(juce::ComboBox* box)
{
    dataSource->setRouting(box->getComponentID().getIntValue(), box->getSelectedId());
}
