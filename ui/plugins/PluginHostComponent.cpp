/*
 * Runs stereo blocks through a chain of plug-ins and supplies the controls to find plug-ins and
 * edit that chain. A scan thread fills foundPlugins, a double click there loads a plug-in into the
 * chain, and processBlock walks the chain on the audio thread. The chain changes on the message
 * thread under chainLock, while loading, editor windows and destruction stay outside the lock so
 * that audio does not wait for them. Entries of chain and windows belong together by index;
 * routings are keyed by plug-in pointer and so survive reordering. The scan thread touches
 * foundPlugins only while it holds the message-manager lock.
 */
#include "ui/plugins/PluginHostComponent.h"

#include "ui/plugins/PluginRouting.h"

#include <algorithm>

namespace
{
const juce::Colour cellText(0xffc0c0c0);
const juce::Colour selectedRow(0xffc0c0c0);
const juce::Colour rowBackground(0xff000000);
const juce::Colour gridLine(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x80)));

// Channels a plug-in's block needs: its main input and output side by side. Read from its buses
// without copying its layout (which allocates), so the audio thread may ask.
int workChannels(const juce::AudioPluginInstance& plugin)
{
    // Stereo in and out gives 2 * 2 = 4, mono gives 2. A result above 0 therefore always has room
    // for the two channels processBlock copies in; a plug-in without main channels gives 0 and is
    // skipped there.
    return 2 * std::max(plugin.getMainBusNumInputChannels(), plugin.getMainBusNumOutputChannels());
}

void setColumns(juce::TableListBox& table, const juce::String& second, int secondWidth)
{
    auto& header = table.getHeader();
    // Lets the columns be set again without duplicates. The ids 1 and 2 are the ones the models'
    // cell methods test for.
    header.removeAllColumns();
    header.addColumn("Name", 1, 200, 200, 200);
    header.addColumn(second, 2, secondWidth, secondWidth, secondWidth);
}
} // namespace

PluginHostComponent::PluginHostComponent(PluginHostObserver* observerToUse)
    : juce::Thread("scanForPluginsWorker"), observer(observerToUse)
{
    // The format manager takes ownership of the formats.
    formatManager.addFormat(new juce::VSTPluginFormat());
    formatManager.addFormat(new juce::VST3PluginFormat());
}

PluginHostComponent::~PluginHostComponent()
{
    // A running scan stops after the file it is loading; told to exit, it no longer waits for
    // the message-manager lock this thread holds.
    signalThreadShouldExit();
    // Waits without a time limit: the scan uses the formats and lists of this object until its
    // last step.
    waitForThreadToExit(-1);

    removeAllPlugins();
    foundPlugins.clear();
}

// The controls are members of the host, and the editor only shows them as children. The found
// table starts with the list the last completed scan saved, so no new scan is needed.
void PluginHostComponent::openEditor(juce::Component* editor)
{
    startScanButton.setButtonText("Start scan");
    startScanButton.addListener(this);
    editor->addAndMakeVisible(startScanButton);

    setColumns(foundTable, "Type", 100);
    foundTable.setModel(this);
    editor->addAndMakeVisible(foundTable);

    upButton.addListener(this);
    downButton.addListener(this);
    editor->addAndMakeVisible(upButton);
    editor->addAndMakeVisible(downButton);

    closeButton.setButtonText("Close");
    closeButton.addListener(this);
    editor->addAndMakeVisible(closeButton);

    setColumns(chainTable, "Routing", 100);
    chainTable.setModel(&chainModel);
    editor->addAndMakeVisible(chainTable);

    const auto listFile = getPluginListFile();
    if (listFile.exists())
    {
        foundPlugins.clear();
        const juce::PropertiesFile list(listFile, juce::PropertiesFile::Options());
        // A file holding no readable list (a first scan that never ended) gives no rows.
        if (const auto xml = list.getXmlValue("plugins"))
            for (auto* child : xml->getChildIterator())
            {
                auto description = std::make_unique<juce::PluginDescription>();
                description->loadFromXml(*child);
                foundPlugins.add(description.release());
            }
    }
    foundTable.updateContent();

    // Plug-ins that already have a window are left alone by openPluginWindow.
    for (int i = 0; i < static_cast<int>(chain.size()); ++i)
        openPluginWindow(i);
}

// Closes the plug-in windows only; the plug-ins stay in the chain and go on processing. The
// entries remain as nulls to keep windows in step with chain.
void PluginHostComponent::clearChain()
{
    for (auto& window : windows)
        window.reset();
}

void PluginHostComponent::layoutEditor(juce::Component* editor)
{
    const int w = editor->getWidth();
    const int h = editor->getHeight();
    // With an editor of 640 by 480, the found table spans x 0 to 310 and the chain table 320 to
    // 640, both from y 70 down to the bottom.
    foundTable.setBounds(0, 70, w / 2 - 10, h - 70);
    chainTable.setBounds(w / 2, 70, w / 2, h - 70);
    startScanButton.setBounds(10, 20, w / 2 - 30, 50);
    upButton.setBounds(w - 50, 20, 25, 25);
    downButton.setBounds(w - 50, 44, 25, 25);
    closeButton.setBounds(w - 210, 20, 100, 50);
}

void PluginHostComponent::prepareToPlay(int rate, int block)
{
    // Held to the end, so the audio thread cannot run a block between the new format and the
    // buffers that fit it.
    const ChainLock lock(chainLock);
    sampleRate = rate;
    blockSize = block;
    for (auto& plugin : chain)
        plugin->prepareToPlay(static_cast<double>(rate), block);
    sizeWorkBuffers();
    updateLatency(true);
}

// Takes the largest need in the chain: plug-ins wanting 4 and 12 channels with a block of 256 give
// 12 channels of 512 samples, as 512 is the minimum. The last setSize argument keeps the memory
// when a buffer shrinks, which lets processBlock resize per plug-in without allocating. Callers
// hold chainLock.
void PluginHostComponent::sizeWorkBuffers()
{
    int channels = 2;
    for (auto& plugin : chain)
        channels = std::max(channels, workChannels(*plugin));
    const int samples = std::max(blockSize, 512);
    work.setSize(channels, samples, false, false, true);
    given.setSize(2, samples, false, false, true);
}

// Replaces the pair with its sum and difference, unscaled, and serves both directions: 0.5 and
// 0.25 become 0.75 and 0.25, and a second pass gives 1.0 and 0.5. Both results are computed before
// either is written, since the work is done in place.
void PluginHostComponent::midSideMatrix(float* a, float* b, int numSamples)
{
    for (int k = 0; k < numSamples; ++k)
    {
        const float sum = a[k] + b[k];
        const float difference = a[k] - b[k];
        a[k] = sum;
        b[k] = difference;
    }
}

juce::uint16 PluginHostComponent::processBlock(juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    const ChainLock lock(chainLock);
    // Checked at every block because a plug-in may change its latency while running and
    // removePlugin does not report the new sum itself.
    updateLatency(false);

    const int n = block.getNumSamples();
    // An empty or mono block passes unchanged, but the latency is still returned.
    if (n > 0 && block.getNumChannels() >= 2)
        for (auto& plugin : chain)
        {
            const int channels = workChannels(*plugin);
            if (channels < 1)
                continue;
            const auto entry = routings.find(plugin.get());
            const int routing = entry != routings.end() ? entry->second : 0;
            if (routing == PluginRouting::Bypass)
                continue;

            // Sized on the message thread (sizeWorkBuffers) for every plug-in and block the
            // chain was prepared for: no allocation here.
            work.setSize(channels, n, false, false, true);
            // Channels from 2 on may still hold the previous plug-in's output.
            work.clear();
            work.copyFrom(0, 0, block, 0, 0, n);
            work.copyFrom(1, 0, block, 1, 0, n);
            if (routing != PluginRouting::LeftRight)
                midSideMatrix(work.getWritePointer(0), work.getWritePointer(1), n);
            // Keeps the plug-in's input, already as mid and side where the routing asks for it,
            // because the plug-in overwrites work.
            given.setSize(2, n, false, false, true);
            given.copyFrom(0, 0, work, 0, 0, n);
            given.copyFrom(1, 0, work, 1, 0, n);

            // The same MIDI buffer goes through the whole chain, so what one plug-in writes there
            // reaches the next.
            plugin->processBlock(work, midi);

            block.clear();
            // Converts back to left and right. Mid keeps the plug-in's result in channel 0 and
            // restores the unprocessed side from given; Side does the reverse; MidSide keeps both
            // results. LeftRight was never converted and needs nothing.
            switch (routing)
            {
            case PluginRouting::Mid:
                work.copyFrom(1, 0, given, 1, 0, n);
                midSideMatrix(work.getWritePointer(0), work.getWritePointer(1), n);
                break;
            case PluginRouting::Side:
                work.copyFrom(0, 0, given, 0, 0, n);
                midSideMatrix(work.getWritePointer(0), work.getWritePointer(1), n);
                break;
            case PluginRouting::MidSide:
                midSideMatrix(work.getWritePointer(0), work.getWritePointer(1), n);
                break;
            default:
                break;
            }
            block.copyFrom(0, 0, work, 0, 0, n);
            block.copyFrom(1, 0, work, 1, 0, n);
        }
    // The cast wraps: a latency of 70000 samples returns as 4464, while the observer is given the
    // full number.
    return static_cast<juce::uint16>(lastLatency);
}

// The plug-ins run in series, so their latencies add up: 64 and 256 samples make 320. The observer
// hears of it only when the sum changes, or whenever force is set.
void PluginHostComponent::updateLatency(bool force)
{
    // prepareToPlay and processBlock already hold this lock when they call, so it has to be
    // re-entrant.
    const ChainLock lock(chainLock);
    int sum = 0;
    for (auto& plugin : chain)
        sum += plugin->getLatencySamples();
    if (sum != lastLatency || force)
    {
        lastLatency = sum;
        if (observer != nullptr)
            observer->pluginLatencyChanged(sum);
    }
}

void PluginHostComponent::addPlugin(const juce::PluginDescription* description)
{
    if (description == nullptr)
        return;
    int rate = 0;
    int block = 0;
    {
        const ChainLock lock(chainLock);
        rate = sampleRate >= 1 ? sampleRate : 48000;
        block = blockSize >= 1 ? blockSize : 512;
    }

    // Loaded and prepared before the chain lock is taken, so the audio thread does not wait
    // while a plug-in loads; only the message thread changes the rate and the chain.
    // The manager finds the description's format; no format or a failed load gives nothing.
    juce::String error;
    auto instance = formatManager.createPluginInstance(*description, static_cast<double>(rate), block, error);
    if (instance == nullptr)
        return;
    instance->prepareToPlay(static_cast<double>(rate), block);

    int index = 0;
    {
        // One lock covers the plug-in, its window entry, its routing and the buffers, so the audio
        // thread never meets a plug-in without a routing or with too small a work buffer.
        const ChainLock lock(chainLock);
        chain.push_back(std::move(instance));
        windows.emplace_back();
        index = static_cast<int>(chain.size()) - 1;
        setRouting(index, PluginRouting::LeftRight);
        sizeWorkBuffers();
    }
    // The editor opens outside the chain lock: the audio thread keeps running meanwhile.
    openPluginWindow(index);
    updateLatency(true);
    chainTable.updateContent();
}

void PluginHostComponent::openPluginWindow(int index)
{
    // A window that is already open is kept, so repeated calls are harmless.
    if (index < 0 || index >= static_cast<int>(chain.size()) || windows[static_cast<size_t>(index)] != nullptr)
        return;
    // A plug-in without an editor keeps an empty window entry.
    auto* editor = chain[static_cast<size_t>(index)]->createEditorIfNeeded();
    if (editor == nullptr)
        return;
    editor->setVisible(true);
    editor->toFront(true);

    auto window = std::make_unique<juce::ResizableWindow>("New Window", true);
    window->setUsingNativeTitleBar(true);
    window->setCentrePosition(400, 400);
    window->setVisible(true);
    window->setResizable(false, false);
    // The window now owns the editor and takes its size; resetting the entry in windows deletes
    // both.
    window->setContentOwned(editor, true);
    window->setAlwaysOnTop(true);
    windows[static_cast<size_t>(index)] = std::move(window);
}

void PluginHostComponent::removePlugin(int row)
{
    if (row < 0 || row >= static_cast<int>(chain.size()))
        return;
    const auto at = static_cast<size_t>(row);
    // The window owns the plug-in's editor, which must go before the plug-in itself. Both are
    // destroyed outside the chain lock: a plug-in can take long to tear down, and the audio
    // thread would wait for it.
    windows[at].reset();
    windows.erase(windows.begin() + row);
    std::unique_ptr<juce::AudioPluginInstance> removed;
    {
        const ChainLock lock(chainLock);
        // Must come before the move, which empties the pointer used as the key. A leftover entry
        // could otherwise match a later plug-in created at the same address.
        routings.erase(chain[at].get());
        removed = std::move(chain[at]);
        chain.erase(chain.begin() + row);
    }
    removed.reset();
    chainTable.updateContent();
}

void PluginHostComponent::removeAllPlugins()
{
    // Later plug-ins move down at each removal, so row 0 is always the next one.
    while (! chain.empty())
        removePlugin(0);
}

void PluginHostComponent::buttonClicked(juce::Button* button)
{
    if (button == &startScanButton)
    {
        startScan();
        return;
    }

    // Scanning needs no selection; the other buttons act on the first selected chain row and do
    // nothing when there is none (-1).
    const int row = chainTable.getSelectedRow(0);
    const int count = static_cast<int>(chain.size());
    if (row < 0 || row >= count)
        return;
    if (button == &closeButton)
    {
        removePlugin(row);
        return;
    }

    // Taken only after the Close branch has returned, so removePlugin does not destroy a plug-in
    // under the lock.
    const ChainLock lock(chainLock);

    // Chain and windows swap together, while routings follow their pointers by themselves. The
    // selection moves along, so a second click on the up button takes the same plug-in from row 2
    // over 1 to 0.
    const auto swapRows = [this](int a, int b) {
        std::swap(chain[static_cast<size_t>(a)], chain[static_cast<size_t>(b)]);
        std::swap(windows[static_cast<size_t>(a)], windows[static_cast<size_t>(b)]);
        chainTable.selectRow(b, false, true);
        chainTable.repaint();
    };
    if (button == &upButton && row >= 1)
        swapRows(row, row - 1);
    else if (button == &downButton && row < count - 1)
        swapRows(row, row + 1);
}

int PluginHostComponent::getNumPlugins()
{
    // Read without chainLock: the table asks on the message thread, the only one that changes the
    // chain.
    return static_cast<int>(chain.size());
}

juce::String PluginHostComponent::getPluginName(int index)
{
    if (index < 0 || index >= static_cast<int>(chain.size()))
        return {};
    return chain[static_cast<size_t>(index)]->getName();
}

int PluginHostComponent::getRouting(int index)
{
    const ChainLock lock(chainLock);
    if (index < 0 || index >= static_cast<int>(chain.size()))
        return 0;
    const auto entry = routings.find(chain[static_cast<size_t>(index)].get());
    return entry != routings.end() ? entry->second : 0;
}

void PluginHostComponent::setRouting(int index, int routing)
{
    // processBlock holds this lock for a whole block, so a new routing takes effect between
    // blocks. An index out of range is ignored.
    const ChainLock lock(chainLock);
    if (index >= 0 && index < static_cast<int>(chain.size()))
        routings[chain[static_cast<size_t>(index)].get()] = routing;
}

// The chain keeps ownership, and the lock covers only the lookup: the pointer is valid until that
// plug-in is removed.
juce::AudioPluginInstance* PluginHostComponent::getPlugin(int index)
{
    const ChainLock lock(chainLock);
    if (index < 0 || index >= static_cast<int>(chain.size()))
        return nullptr;
    return chain[static_cast<size_t>(index)].get();
}

juce::ResizableWindow* PluginHostComponent::getPluginWindow(int index)
{
    if (index < 0 || index >= static_cast<int>(windows.size()))
        return nullptr;
    return windows[static_cast<size_t>(index)].get();
}

// This and the cell methods below serve the found table; the chain table has chainModel as its
// model.
int PluginHostComponent::getNumRows()
{
    return foundPlugins.size();
}

void PluginHostComponent::paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected)
{
    if (row >= foundPlugins.size())
        return;
    g.fillAll(selected ? selectedRow : rowBackground);
    g.setColour(gridLine);
    g.drawLine(0.0f, static_cast<float>(height), static_cast<float>(width), static_cast<float>(height));
}

void PluginHostComponent::paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected)
{
    if (row >= foundPlugins.size())
        return;
    const auto* description = foundPlugins[row];
    g.setColour(selected ? juce::Colours::black : cellText);
    const auto text = column == 1 ? description->name : column == 2 ? description->pluginFormatName : juce::String();
    g.drawFittedText(text, 0, 0, width, height, juce::Justification::centredLeft, 1);
    g.setColour(gridLine);
    g.drawLine(static_cast<float>(width), 0.0f, static_cast<float>(width), static_cast<float>(height));
}

void PluginHostComponent::cellDoubleClicked(int, int, const juce::MouseEvent&)
{
    // The table's first selected row counts, not the clicked cell.
    const int row = foundTable.getSelectedRow(0);
    if (row >= 0 && row < foundPlugins.size())
        addPlugin(foundPlugins[row]);
}

juce::File PluginHostComponent::getPluginListFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("pellimore-plugins.conf");
}

// Empties both lists at once and leaves the filling to run on the worker thread, which refreshes
// the table when it ends.
void PluginHostComponent::startScan()
{
    foundPlugins.clear();
    knownPlugins.clear();
    foundTable.updateContent();
    startThread();
}

bool PluginHostComponent::scanFormat(juce::AudioPluginFormat& format, juce::PropertiesFile& list)
{
    // Searches the format's default folders including subfolders, leaving out plug-ins that need
    // asynchronous creation.
    const auto ids = format.searchPathsForPlugins(format.getDefaultLocationsToSearch(), true, false);
    for (const auto& id : ids)
    {
        if (threadShouldExit())
            return false;
        // Written to disk before the file is loaded, so a plug-in that takes the process down
        // is named in the list file.
        list.setValue("crash", id);
        list.save();

        juce::OwnedArray<juce::PluginDescription> found;
        // Done before the message-manager lock is taken, so the interface is not held up by that
        // lock while a file loads.
        knownPlugins.scanAndAddFile(id, true, found, format);

        // The found table reads foundPlugins on the message thread.
        const juce::MessageManagerLock messageLock(this);
        if (! messageLock.lockWasGained())
            return false;
        // removeAndReturn passes ownership on, so found does not delete the descriptions; taking
        // from the front keeps their order.
        while (! found.isEmpty())
            foundPlugins.add(found.removeAndReturn(0));
    }
    return true;
}

void PluginHostComponent::run()
{
    {
        // Opening the file loads its present values, so the previous plug-in list stays in it
        // until a complete scan replaces it. The enclosing block closes the file before the wait
        // for the message manager below.
        juce::PropertiesFile list(getPluginListFile(), juce::PropertiesFile::Options());
        bool complete = true;
        for (auto* format : formatManager.getFormats())
            if (! scanFormat(*format, list))
            {
                complete = false;
                break;
            }
        // A scan cut short keeps the list of the last completed one.
        if (complete)
            list.setValue("plugins", knownPlugins.createXml().get());
        // Reset for complete and shortened scans alike, so a name remains under this key only if
        // the process ended before this point.
        list.setValue("crash", juce::String());
        list.save();
    }

    const juce::MessageManagerLock messageLock(this);
    // Without the lock the thread was told to exit, and the table must not be touched.
    if (messageLock.lockWasGained())
        foundTable.updateContent();
}
