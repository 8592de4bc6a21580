// A test-only effect host that offers one plug-in with parameters, for the mix manager's effect
// and automation tests: the module the engine ships runs no plug-ins. An effect manager finds
// the plug-in as it finds any: through its primary host (CEfxManager::AddHost, then
// IEfxManager::GetAvailableEffect / AddEffect).
//
// The plug-in "Test Filter" has kParameterCount parameters, each 0..1 and kDefaultValue when an
// instance is made; their values are the instance's settings blob (one float each), so that a
// chain read back from the host keeps them. TurnKnob stands for the plug-in's own editor: it
// changes a value and reports it through the attached callback, as a real plug-in would.
#pragma once

#include <cstring>
#include <vector>

#include "CCVString.h"
#include "CUnknownStandAlone.h"
#include "IEffectHost.h"
#include "IEfxCallback.h"
#include "IEfxSettings.h"

namespace enginetest {

// {5C0E52A4-8B0F-4D35-9E3A-6A1F27D4C9B1}
constexpr GUID kTestFilterPluginId = {0x5C0E52A4, 0x8B0F, 0x4D35, {0x9E, 0x3A, 0x6A, 0x1F, 0x27, 0xD4, 0xC9, 0xB1}};

class TestEffectHost final : public IEffectHost, public CUnknownStandAlone {
public:
    static constexpr int kParameterCount = 3;
    static constexpr float kDefaultValue = 0.5f;

    DECLARE_CV_STANDALONE_IUNKNOWN
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IEffectHost)) {
            *ppv = static_cast<IEffectHost*>(this);
            AddRef();
            return S_OK;
        }
        return CUnknownStandAlone::InternalQueryInterface(riid, ppv);
    }

    HRESULT Initialize() override { return S_OK; }
    HRESULT SetPluginFolder(int, const WCHAR*) override { return S_OK; }
    HRESULT SetFormat(const WAVEFORMATEX*, int) override { return S_OK; }
    HRESULT GetPlugin(int index, GUID* pluginId, CCVString* name, CCVString* text) override
    {
        if (index != 0)
            return E_FAIL;
        if (pluginId)
            *pluginId = kTestFilterPluginId;
        if (name)
            *name = CCVString(u"Test Filter");
        if (text)
            *text = CCVString(u"A filter with three parameters");
        return S_OK;
    }
    HRESULT AddInstance(const GUID* pluginId, int position, int instance, IEfxSettings* settings, int active) override
    {
        if (pluginId == nullptr)
            return E_POINTER;
        if (Find(instance) != nullptr || !IsEqualGUID(*pluginId, kTestFilterPluginId))
            return E_FAIL;
        Instance added{instance, active, std::vector<float>(kParameterCount, kDefaultValue)};
        if (settings)
            (void)Load(added, settings);
        const size_t at = position < 0 || size_t(position) > m_instances.size() ? m_instances.size() : size_t(position);
        m_instances.insert(m_instances.begin() + long(at), added);
        return S_OK;
    }
    HRESULT RemoveInstance(int instance) override
    {
        for (size_t i = 0; i < m_instances.size(); ++i) {
            if (m_instances[i].number == instance) {
                m_instances.erase(m_instances.begin() + long(i));
                return S_OK;
            }
        }
        return E_FAIL;
    }
    HRESULT MoveInstance(int, int) override { return E_FAIL; }
    HRESULT GetValues(int instance, int* state, int* value) override
    {
        const Instance* in = Find(instance);
        if (in == nullptr)
            return E_FAIL;
        *state = in->state;
        *value = 0;
        return S_OK;
    }
    HRESULT SetValues(int, int) override { return S_OK; }
    HRESULT Commit() override { return S_OK; }
    HRESULT SaveSettings(int instance, IEfxSettings* settings) override
    {
        const Instance* in = Find(instance);
        if (settings == nullptr)
            return E_POINTER;
        if (in == nullptr)
            return E_FAIL;
        const HRESULT hr = settings->SetData(in->values.data(), DWORD(in->values.size() * sizeof(float)));
        return FAILED(hr) ? hr : settings->SetFlags(0);
    }
    HRESULT LoadSettings(int instance, IEfxSettings* settings) override
    {
        Instance* in = Find(instance);
        if (settings == nullptr)
            return E_POINTER;
        return in == nullptr ? E_FAIL : Load(*in, settings);
    }
    HRESULT EnumInstances(int position, GUID* pluginId, CCVString* name, int* instance) override
    {
        if (position < 0 || size_t(position) >= m_instances.size())
            return E_FAIL;
        if (pluginId)
            *pluginId = kTestFilterPluginId;
        if (name)
            *name = CCVString(u"Test Filter");
        if (instance)
            *instance = m_instances[size_t(position)].number;
        return S_OK;
    }
    HRESULT Process(float*, int, int, float, double) override { return S_OK; }
    HRESULT SetState(int instance, int state) override
    {
        Instance* in = Find(instance);
        if (in == nullptr)
            return E_FAIL;
        in->state = state;
        return S_OK;
    }
    HRESULT SetOption(int) override { return S_OK; }
    HRESULT SetMode(int) override { return S_OK; }
    HRESULT SetInstanceValue(int, int) override { return S_OK; }
    HRESULT SetRange(int, int, int, int, int, int) override { return S_OK; }
    HRESULT SetParameter(int instance, int index, float value, int, int) override
    {
        float* slot = Value(instance, index);
        if (slot == nullptr)
            return E_FAIL;
        *slot = value;
        return S_OK;
    }
    HRESULT Attach(IEfxCallback* callback, int trackId) override
    {
        m_callback = callback;
        m_trackId = trackId;
        return S_OK;
    }
    HRESULT SetParameters(int, int, int, int) override { return S_OK; }
    HRESULT GetParameter(int instance, int index, float* value, CCVString* name, CCVString* text,
                         CCVString* label) override
    {
        const float* slot = Value(instance, index);
        if (slot == nullptr)
            return E_FAIL;
        static const char16_t* const kNames[kParameterCount] = {u"Cutoff", u"Resonance", u"Mix"};
        if (value)
            *value = *slot;
        if (name)
            *name = CCVString(kNames[index]);
        if (text)
            text->Format(u"%d", int(*slot * 100.0f + 0.5f));
        if (label)
            *label = CCVString(u"%");
        return S_OK;
    }

    // The plug-in's editor moves a knob: the value changes and the host reports it.
    HRESULT TurnKnob(int instance, int index, float value)
    {
        float* slot = Value(instance, index);
        if (slot == nullptr)
            return E_FAIL;
        *slot = value;
        return m_callback ? m_callback->ParameterChanged(m_trackId, 0, instance, index, value) : S_FALSE;
    }
    // The value as the plug-in holds it; -1 for an unknown instance or parameter.
    float ValueOf(int instance, int index)
    {
        const float* slot = Value(instance, index);
        return slot ? *slot : -1.0f;
    }

private:
    struct Instance {
        int number;
        int state;
        std::vector<float> values;
    };
    Instance* Find(int number)
    {
        for (Instance& in : m_instances)
            if (in.number == number)
                return &in;
        return nullptr;
    }
    float* Value(int instance, int index)
    {
        Instance* in = Find(instance);
        return in && index >= 0 && index < kParameterCount ? &in->values[size_t(index)] : nullptr;
    }
    static HRESULT Load(Instance& in, IEfxSettings* settings)
    {
        DWORD size = 0;
        (void)settings->GetData(nullptr, &size);
        if (size != kParameterCount * sizeof(float))
            return S_OK; // another record: the defaults stay
        std::vector<float> values(kParameterCount);
        if (settings->GetData(values.data(), &size) != S_OK)
            return E_FAIL;
        in.values = values;
        return S_OK;
    }

    std::vector<Instance> m_instances;
    IEfxCallback* m_callback = nullptr; // not counted, as a host holds it
    int m_trackId = -1;
};

} // namespace enginetest
