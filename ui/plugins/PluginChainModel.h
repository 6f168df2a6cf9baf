/*
 * Adapts a plug-in chain to a JUCE table: the table pulls row count, names and routings through
 * the data source, and a choice in a routing box goes back the same way.
 */
#pragma once

#include "ui/plugins/PluginChainModelDataSource.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The chain table: one row per plug-in, its name and a routing box.
class PluginChainModel : public juce::TableListBoxModel, public juce::ComboBox::Listener
{
public:
    explicit PluginChainModel(PluginChainModelDataSource* dataSource);

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell(int row, int column, bool selected,
                                             juce::Component* existing) override;
    void comboBoxChanged(juce::ComboBox* box) override;

private:
    // Not owned and used without a null check, so it must outlive the model.
    PluginChainModelDataSource* dataSource;
};
