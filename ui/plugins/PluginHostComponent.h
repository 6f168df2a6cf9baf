#pragma once

#include "ui/plugins/FxComponent.h"
#include "ui/plugins/PluginChainModel.h"
#include "ui/plugins/PluginChainModelDataSource.h"
#include "ui/plugins/PluginHostObserver.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The plug-in host of one channel strip: an ordered chain of VST and VST3 plug-ins, each with
// its routing and editor window, run on the channel's audio; the controls to build it (found
// table, chain table, "Start scan", "Up", "Down", "Close"); and the thread that scans the
// machine for plug-ins and keeps the result in the plug-in list file.
//
// The audio thread enters through processBlock only, the scan thread through run only;
// everything else is for the message thread. chainLock guards chain, routings and the work
// buffers and is held for a whole chain pass, so nothing is added, removed, moved, prepared or
// rerouted while a block is processed. Only the message thread changes the chain, so it reads
// the chain without the lock; the editor windows are its alone and open outside the lock.
class PluginHostComponent : public PluginChainModelDataSource,
                            public FxComponent,
                            public juce::TableListBoxModel,
                            public juce::Button::Listener,
                            public juce::Thread
{
public:
    explicit PluginHostComponent(PluginHostObserver* observer);
    ~PluginHostComponent() override;

    // FxComponentObserver
    void openEditor(juce::Component* editor) override;
    void clearChain() override;
    void layoutEditor(juce::Component* editor) override;
    void prepareToPlay(int sampleRate, int blockSize) override;
    juce::uint16 processBlock(juce::AudioBuffer<float>& block, juce::MidiBuffer& midi) override;

    // PluginChainModelDataSource
    int getNumPlugins() override;
    juce::String getPluginName(int index) override;
    int getRouting(int index) override;
    void setRouting(int index, int routing) override;

    // The found table.
    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
    void cellDoubleClicked(int row, int column, const juce::MouseEvent& event) override;

    void buttonClicked(juce::Button* button) override;

    // Loads the described plug-in and appends it to the chain with routing "L/R" and its
    // editor window; a plug-in that cannot be loaded leaves the chain as it was.
    void addPlugin(const juce::PluginDescription* description);
    void removePlugin(int row); // the caller does not hold chainLock
    void removeAllPlugins();
    void openPluginWindow(int index);
    void updateLatency(bool force);

    void startScan();
    void run() override;

    // The plug-in list file in the user's application-data folder.
    static juce::File getPluginListFile();
    // (a, b) becomes (a + b, a - b), sample by sample; no factor one half either way.
    static void midSideMatrix(float* a, float* b, int numSamples);

    const juce::OwnedArray<juce::PluginDescription>& getFoundPlugins() const { return foundPlugins; }
    juce::AudioPluginInstance* getPlugin(int index);
    juce::ResizableWindow* getPluginWindow(int index);
    juce::TableListBox& getFoundTable() { return foundTable; }
    juce::TableListBox& getChainTable() { return chainTable; }
    juce::Button& getStartScanButton() { return startScanButton; }
    juce::Button& getUpButton() { return upButton; }
    juce::Button& getDownButton() { return downButton; }
    juce::Button& getCloseButton() { return closeButton; }

private:
    bool scanFormat(juce::AudioPluginFormat& format, juce::PropertiesFile& list);
    // Sizes the audio thread's work buffers for the chain's widest plug-in and the prepared
    // block (or 512 samples before a block is known). The caller holds chainLock.
    void sizeWorkBuffers();

    using ChainLock = std::lock_guard<std::recursive_mutex>;

    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    juce::OwnedArray<juce::PluginDescription> foundPlugins;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> chain;
    std::map<juce::AudioPluginInstance*, int> routings;
    std::vector<std::unique_ptr<juce::ResizableWindow>> windows;
    juce::AudioBuffer<float> work;  // a plug-in's block, on the audio thread
    juce::AudioBuffer<float> given; // what it was given, for the mid and side routings
    int sampleRate = -1;
    int blockSize = -1;
    int lastLatency = -1;
    PluginHostObserver* observer;
    juce::TableListBox foundTable;
    juce::TableListBox chainTable;
    PluginChainModel chainModel { this };
    juce::TextButton startScanButton;
    juce::ArrowButton upButton { "Up", 0.75f, juce::Colour(0xffc0c0c0) };
    juce::ArrowButton downButton { "Down", 0.25f, juce::Colour(0xffc0c0c0) };
    juce::TextButton closeButton;
    std::recursive_mutex chainLock;
};
