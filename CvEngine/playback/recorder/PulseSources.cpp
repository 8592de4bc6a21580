/*
 * Asks a PulseAudio server for its default source name and its source list, and returns the list
 * with the default moved to the front. Both requests are asynchronous: their callbacks fill the
 * caller's variables while Finish runs the connection until the operation ends or the wait runs
 * out.
 */
#include "PulseSources.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace {

void CollectSource(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* sources = static_cast<std::vector<PULSE_SOURCE>*>(userdata);
    // The call that ends the list has a nonzero eol and carries no source.
    if (eol != 0 || !info || !info->name)
        return;
    PULSE_SOURCE s;
    s.name = info->name;
    s.description = info->description ? info->description : info->name;
    if (const char* card = info->proplist ? pa_proplist_gets(info->proplist, "alsa.card_name") : nullptr)
        s.cardName = card;
    s.id = PulseSourceId(s.name);
    sources->push_back(std::move(s));
}

void CollectDefault(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* name = static_cast<std::string*>(userdata);
    if (info && info->default_source_name)
        *name = info->default_source_name;
}

BOOL Finish(CPulseDevice& device, pa_operation* op)
{
    if (!op)
        return FALSE;
    const BOOL done = device.IterateUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
                                          CPulseDevice::kServerWaitMs);
    const BOOL ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
    // The callback writes through pointers to the caller's variables, so an unfinished operation
    // is cancelled before they can go out of scope.
    if (!done)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
}

} // namespace

HRESULT PulseListSources(CPulseDevice& device, std::vector<PULSE_SOURCE>* sources, std::string* defaultName)
{
    sources->clear();
    pa_context* context = device.GetContext();
    if (!context)
        return E_FAIL;
    std::string name;
    if (!Finish(device, pa_context_get_server_info(context, &CollectDefault, &name)) ||
        !Finish(device, pa_context_get_source_info_list(context, &CollectSource, sources)))
        return E_FAIL;
    // Rotating one element keeps the order of the rest: a, b, c with default c becomes c, a, b. An
    // unknown default leaves the order as it came.
    auto first = std::find_if(sources->begin(), sources->end(), [&](const PULSE_SOURCE& s) { return s.name == name; });
    if (first != sources->end())
        std::rotate(sources->begin(), first, first + 1);
    if (defaultName)
        *defaultName = name;
    return S_OK;
}

HRESULT PulseListSources(std::vector<PULSE_SOURCE>* sources, std::string* defaultName)
{
    CPulseDevice device;
    if (FAILED(device.Connect(GUID_NULL, "Corvantide capture device list")))
        return E_FAIL;
    return PulseListSources(device, sources, defaultName);
}
