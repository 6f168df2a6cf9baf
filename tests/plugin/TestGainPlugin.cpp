// A stereo VST3 gain plug-in for the plug-in host's tests, written straight against the VST3
// interfaces: no toolkit and no thread of its own, so every sanitizer build compiles it with its
// own flags and sees all it does. One "Gain" parameter (0.5 unless changed) and a fixed reported
// latency let a host's arithmetic and latency sum be checked exactly; its editor draws nothing.
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Steinberg
{
// The SDK's own sources define the other interface IDs; this one is defined where it is used.
DEF_CLASS_IID(IPlugView)
} // namespace Steinberg

namespace
{
using namespace Steinberg;

constexpr uint32 reportedLatency = 100;
constexpr Vst::ParamID gainId = 0;
constexpr Vst::ParamValue defaultGain = 0.5;
// getClassInfo publishes this ID and createInstance accepts no other, so both must keep using the
// same constant.
const FUID gainClassId(0x5e1a2c47, 0x8b0d4f3e, 0x9a61c2d5, 0x70f3b814);

// Normalized values arrive from hosts and saved states: anything outside 0..1 (NaN too) is clamped.
Vst::ParamValue clampGain(Vst::ParamValue value)
{
    // NaN fails the first comparison and so becomes 0.0; -0.2 also gives 0.0, and 1.7 gives 1.0.
    return value >= 0.0 ? (value <= 1.0 ? value : 1.0) : 0.0;
}

// Widens each char to a TChar, which is right for ASCII text only. A String128 has 128 places, so
// at most 127 characters are copied and the terminator always fits.
void copyText(Vst::String128 out, const char* text)
{
    int i = 0;
    for (; text[i] != '\0' && i < 127; ++i)
        out[i] = Vst::TChar(text[i]);
    out[i] = 0;
}

bool isStereo(Vst::SpeakerArrangement arrangement)
{
    return arrangement == Vst::SpeakerArr::kStereo;
}

// Counts references; deletes itself at the last release.
template <typename Self>
class RefCounted
{
public:
    uint32 add() { return ++count; }
    // The owner passes itself in because the counter is a member and has to delete the complete
    // object by its own type. The new count is kept in a local: after the delete the counter is
    // gone with its owner, so count must not be read again. The decrement is atomic, so just one
    // caller sees zero.
    uint32 drop(Self* self)
    {
        const uint32 left = --count;
        if (left == 0)
            delete self;
        return left;
    }

private:
    // Starts at one: whoever creates the object already holds a reference and must release it.
    std::atomic<uint32> count { 1 };
};

// The editor: accepts the X11 embedding window the host gives it and draws nothing into it.
class GainView final : public IPlugView
{
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPlugView::iid))
        {
            // The caller gets its own reference along with the pointer and has to release it.
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return refs.add(); }
    uint32 PLUGIN_API release() override { return refs.drop(this); }

    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override
    {
        // The null check comes first because strcmp must not be given a null pointer.
        return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
    }
    tresult PLUGIN_API attached(void* parent, FIDString type) override
    {
        if (parent == nullptr || isPlatformTypeSupported(type) != kResultTrue)
            return kResultFalse;
        // The parent window stays the host's. The pointer is kept only to tell whether the view is
        // attached, which is why a null parent is refused above.
        attachedTo = parent;
        return kResultOk;
    }
    tresult PLUGIN_API removed() override
    {
        // Removing a view that is not attached, or removing it twice, is refused.
        if (attachedTo == nullptr)
            return kResultFalse;
        attachedTo = nullptr;
        return kResultOk;
    }
    tresult PLUGIN_API getSize(ViewRect* size) override
    {
        if (size == nullptr)
            return kInvalidArgument;
        *size = ViewRect(0, 0, 200, 100);
        return kResultOk;
    }
    tresult PLUGIN_API onSize(ViewRect*) override { return kResultOk; }
    tresult PLUGIN_API onWheel(float) override { return kResultFalse; }
    tresult PLUGIN_API onKeyDown(char16, int16, int16) override { return kResultFalse; }
    tresult PLUGIN_API onKeyUp(char16, int16, int16) override { return kResultFalse; }
    tresult PLUGIN_API onFocus(TBool) override { return kResultOk; }
    tresult PLUGIN_API setFrame(IPlugFrame*) override { return kResultOk; }
    // The size stays at the 200 by 100 that getSize reports, so resizing is declined here and no
    // other size is offered in checkSizeConstraint.
    tresult PLUGIN_API canResize() override { return kResultFalse; }
    tresult PLUGIN_API checkSizeConstraint(ViewRect*) override { return kResultFalse; }

private:
    RefCounted<GainView> refs;
    void* attachedTo = nullptr;
};

// Component, processor and controller in one object. The gain is shared by the audio thread
// (parameter changes in process) and the host's thread (controller calls, state), hence atomic.
class GainPlugin final : public Vst::IComponent, public Vst::IAudioProcessor, public Vst::IEditController
{
public:
    // Each interface base has its own address inside the object, so the pointer must be cast to
    // the very interface asked for. FUnknown and IPluginBase are reachable through more than one
    // base; both always go through IComponent, so that asking for FUnknown gives the same pointer
    // whichever interface the host asks.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginBase::iid)
            || FUnknownPrivate::iidEqual(iid, Vst::IComponent::iid))
            *obj = static_cast<Vst::IComponent*>(this);
        else if (FUnknownPrivate::iidEqual(iid, Vst::IAudioProcessor::iid))
            *obj = static_cast<Vst::IAudioProcessor*>(this);
        else if (FUnknownPrivate::iidEqual(iid, Vst::IEditController::iid))
            *obj = static_cast<Vst::IEditController*>(this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        // All three interfaces share one count, so the object lives until the last reference to
        // any of them is released.
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return refs.add(); }
    uint32 PLUGIN_API release() override { return refs.drop(this); }

    // IPluginBase
    tresult PLUGIN_API initialize(FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }

    // IComponent
    tresult PLUGIN_API getControllerClassId(TUID) override { return kNotImplemented; }
    tresult PLUGIN_API setIoMode(Vst::IoMode) override { return kResultOk; }
    int32 PLUGIN_API getBusCount(Vst::MediaType type, Vst::BusDirection) override
    {
        // One audio bus in each direction and no event buses. getBusInfo and activateBus accept
        // only index 0 to match.
        return type == Vst::kAudio ? 1 : 0;
    }
    tresult PLUGIN_API getBusInfo(Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        if (type != Vst::kAudio || index != 0)
            return kInvalidArgument;
        bus.mediaType = type;
        bus.direction = dir;
        bus.channelCount = 2;
        copyText(bus.name, dir == Vst::kInput ? "Input" : "Output");
        bus.busType = Vst::kMain;
        bus.flags = Vst::BusInfo::kDefaultActive;
        return kResultOk;
    }
    tresult PLUGIN_API getRoutingInfo(Vst::RoutingInfo&, Vst::RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus(Vst::MediaType type, Vst::BusDirection, int32 index, TBool) override
    {
        return type == Vst::kAudio && index == 0 ? kResultOk : kInvalidArgument;
    }
    tresult PLUGIN_API setActive(TBool) override { return kResultOk; }

    // The state is the gain, for the component and the controller alike.
    tresult PLUGIN_API setState(IBStream* state) override
    {
        // The saved state is the raw bytes of one double, exactly as getState writes them. A null
        // stream, a failed read or a short one returns before the store, so the gain keeps its
        // former value.
        double value = 0.0;
        int32 read = 0;
        if (state == nullptr || state->read(&value, sizeof value, &read) != kResultOk || read != sizeof value)
            return kResultFalse;
        gain = clampGain(value);
        return kResultOk;
    }
    tresult PLUGIN_API getState(IBStream* state) override
    {
        // Takes the atomic's value once into a plain double, whose bytes can then be handed to the
        // stream.
        double value = gain;
        int32 written = 0;
        if (state == nullptr || state->write(&value, sizeof value, &written) != kResultOk || written != sizeof value)
            return kResultFalse;
        return kResultOk;
    }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements(Vst::SpeakerArrangement* inputs, int32 numIns,
                                          Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        // The counts are tested before the arrays are touched, so a host passing no buses does not
        // cause a read of inputs[0] or outputs[0].
        return numIns == 1 && numOuts == 1 && isStereo(inputs[0]) && isStereo(outputs[0]) ? kResultTrue : kResultFalse;
    }
    tresult PLUGIN_API getBusArrangement(Vst::BusDirection, int32 index, Vst::SpeakerArrangement& arrangement) override
    {
        if (index != 0)
            return kInvalidArgument;
        arrangement = Vst::SpeakerArr::kStereo;
        return kResultOk;
    }
    tresult PLUGIN_API canProcessSampleSize(int32 size) override
    {
        // process reads and writes only the 32-bit buffers, so 64-bit samples are declined here
        // and again in setupProcessing.
        return size == Vst::kSample32 ? kResultTrue : kResultFalse;
    }
    // Only reported: process writes output sample k from input sample k, without delaying
    // anything.
    uint32 PLUGIN_API getLatencySamples() override { return reportedLatency; }
    tresult PLUGIN_API setupProcessing(Vst::ProcessSetup& setup) override
    {
        return setup.symbolicSampleSize == Vst::kSample32 ? kResultOk : kResultFalse;
    }
    tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }
    uint32 PLUGIN_API getTailSamples() override { return Vst::kNoTail; }

    // Takes over parameter changes first and then scales the block, so a change already applies to
    // the block it arrives with. There are no locks or allocations of its own here, as this runs
    // on the audio thread.
    tresult PLUGIN_API process(Vst::ProcessData& data) override
    {
        // The host may pass no change list at all.
        if (auto* changes = data.inputParameterChanges)
            for (int32 i = 0; i < changes->getParameterCount(); ++i)
            {
                auto* queue = changes->getParameterData(i);
                int32 offset = 0;
                Vst::ParamValue value = 0.0;
                // Only a queue's last point counts and its offset is ignored. With points 0.2 at
                // sample 0 and 0.8 at sample 64, the whole block is played at 0.8. The point count
                // is checked first, since an empty queue would ask for point -1.
                if (queue != nullptr && queue->getParameterId() == gainId && queue->getPointCount() > 0
                    && queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultOk)
                    gain = clampGain(value);
            }

        // A call without samples only passes parameter changes.
        if (data.numSamples <= 0 || data.numInputs < 1 || data.numOutputs < 1
            || data.symbolicSampleSize != Vst::kSample32)
            return kResultOk;
        const auto& in = data.inputs[0];
        auto& out = data.outputs[0];
        // Read once, so a controller call in the middle of the block cannot change the factor
        // between samples or channels. At the default gain a sample of 0.8 comes out as 0.4.
        const float factor = float(gain.load());
        for (int32 ch = 0; ch < out.numChannels; ++ch)
        {
            float* dest = out.channelBuffers32[ch];
            // An output channel with no matching input is filled with zeros rather than left as it
            // was: with one input channel and two outputs, channel 1 is silent.
            const float* source = ch < in.numChannels ? in.channelBuffers32[ch] : nullptr;
            for (int32 k = 0; k < data.numSamples; ++k)
                dest[k] = source != nullptr ? source[k] * factor : 0.0f;
        }
        // Marks no channel as silent, so the host does not skip the samples just written.
        out.silenceFlags = 0;
        return kResultOk;
    }

    // IEditController
    tresult PLUGIN_API setComponentState(IBStream* state) override { return setState(state); }
    int32 PLUGIN_API getParameterCount() override { return 1; }
    tresult PLUGIN_API getParameterInfo(int32 index, Vst::ParameterInfo& info) override
    {
        if (index != 0)
            return kInvalidArgument;
        // Clears the whole structure first, so the fields not set below, such as the step count
        // and units, are zero instead of whatever the host's memory held.
        info = {};
        info.id = gainId;
        copyText(info.title, "Gain");
        copyText(info.shortTitle, "Gain");
        // The same constant initialises the gain member, so the default told to the host and the
        // real starting value agree.
        info.defaultNormalizedValue = defaultGain;
        info.flags = Vst::ParameterInfo::kCanAutomate;
        return kResultOk;
    }
    tresult PLUGIN_API getParamStringByValue(Vst::ParamID id, Vst::ParamValue value, Vst::String128 text) override
    {
        if (id != gainId)
            return kInvalidArgument;
        char ascii[32];
        // The clamped value prints as at most five characters, for example 0.5 as "0.500", so the
        // buffer has ample room.
        std::snprintf(ascii, sizeof ascii, "%.3f", clampGain(value));
        copyText(text, ascii);
        return kResultOk;
    }
    tresult PLUGIN_API getParamValueByString(Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value) override
    {
        if (id != gainId || text == nullptr)
            return kInvalidArgument;
        // strtod needs narrow characters, so up to 31 are copied and the last place is kept for
        // the terminator. Anything beyond ASCII becomes a question mark, which ends the number
        // there.
        char ascii[32];
        int i = 0;
        for (; text[i] != 0 && i < 31; ++i)
            ascii[i] = text[i] < 128 ? char(text[i]) : '?';
        ascii[i] = '\0';
        char* end = nullptr;
        const double parsed = std::strtod(ascii, &end);
        // strtod leaves end at the start when it finds no number, so "abc" fails and value stays
        // untouched. "0.25" gives 0.25, and "2" is clamped to 1.0.
        if (end == ascii)
            return kResultFalse;
        value = clampGain(parsed);
        return kResultOk;
    }
    // Plain and normalized values are the same 0..1 scale, so both conversions return their
    // argument.
    Vst::ParamValue PLUGIN_API normalizedParamToPlain(Vst::ParamID, Vst::ParamValue value) override { return value; }
    Vst::ParamValue PLUGIN_API plainParamToNormalized(Vst::ParamID, Vst::ParamValue value) override { return value; }
    Vst::ParamValue PLUGIN_API getParamNormalized(Vst::ParamID id) override { return id == gainId ? gain.load() : 0.0; }
    tresult PLUGIN_API setParamNormalized(Vst::ParamID id, Vst::ParamValue value) override
    {
        if (id != gainId)
            return kInvalidArgument;
        // Takes effect from the next block that process starts, as process loads the gain once per
        // block.
        gain = clampGain(value);
        return kResultOk;
    }
    tresult PLUGIN_API setComponentHandler(Vst::IComponentHandler*) override { return kResultOk; }
    IPlugView* PLUGIN_API createView(FIDString name) override
    {
        // The new view starts with one reference, which passes to the caller. It keeps no pointer
        // to the plug-in, so either may be released first.
        return name != nullptr && std::strcmp(name, Vst::ViewType::kEditor) == 0 ? new GainView : nullptr;
    }

private:
    RefCounted<GainPlugin> refs;
    std::atomic<Vst::ParamValue> gain { defaultGain };
};

// The module's one factory lives as long as the library; hosts' references do not own it.
class GainFactory final : public IPluginFactory
{
public:
    // Hands out the pointer without counting, because addRef and release do nothing on this
    // object.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Constant counts: the factory is a static object and must never be deleted, however often a
    // host releases it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override
    {
        if (info == nullptr)
            return kInvalidArgument;
        *info = PFactoryInfo("Pellimore", "", "", PFactoryInfo::kNoFlags);
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return 1; }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        if (index != 0 || info == nullptr)
            return kInvalidArgument;
        // The class ID is converted to the raw byte form that PClassInfo takes.
        TUID cid;
        gainClassId.toTUID(cid);
        *info = PClassInfo(cid, PClassInfo::kManyInstances, kVstAudioEffectClass, "PellimoreTestGain");
        return kResultOk;
    }
    // Clears the result before any check, so each failure leaves the caller with a null pointer.
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        *obj = nullptr;
        if (cid == nullptr || ! FUnknownPrivate::iidEqual(cid, gainClassId.toTUID()))
            return kNoInterface;
        // The new plug-in starts with one reference, held here. When queryInterface succeeds it
        // adds the caller's, and the release below leaves exactly that one. When the interface is
        // unknown, the same release drops the count to zero and deletes the plug-in, so nothing
        // leaks.
        auto* plugin = new GainPlugin;
        const tresult result = plugin->queryInterface(iid, obj);
        plugin->release();
        return result;
    }
};

GainFactory factory;
} // namespace

extern "C"
{
// Exported with C linkage so that a host can look it up by its plain name. Each call returns the
// same factory, and the caller does not own it.
SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return &factory;
}

// The Linux module entry points: nothing to set up or tear down.
SMTG_EXPORT_SYMBOL bool ModuleEntry(void*)
{
    return true;
}

SMTG_EXPORT_SYMBOL bool ModuleExit()
{
    return true;
}
}
