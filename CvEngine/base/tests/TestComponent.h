// Class ids and the interface of the test components that the loader tests build as shared
// libraries in the program folder (CvTestComponent.so serves two classes through its class
// factory; CvTestHostOnly.so exports only the effect-host entry point; CvTestNoEntry.so
// exports neither entry point).
#pragma once

#include "Unknown.h"

// {3C1E7A10-5B2D-4E8F-9A61-0D2B4C6E8F01}
constexpr CLSID CLSID_TestComponentA = {0x3C1E7A10, 0x5B2D, 0x4E8F, {0x9A, 0x61, 0x0D, 0x2B, 0x4C, 0x6E, 0x8F, 0x01}};
// {3C1E7A10-5B2D-4E8F-9A61-0D2B4C6E8F02}
constexpr CLSID CLSID_TestComponentB = {0x3C1E7A10, 0x5B2D, 0x4E8F, {0x9A, 0x61, 0x0D, 0x2B, 0x4C, 0x6E, 0x8F, 0x02}};
// Served, but its factory cannot make an object (E_OUTOFMEMORY).
// {3C1E7A10-5B2D-4E8F-9A61-0D2B4C6E8F03}
constexpr CLSID CLSID_TestComponentFailing = {0x3C1E7A10, 0x5B2D, 0x4E8F, {0x9A, 0x61, 0x0D, 0x2B, 0x4C, 0x6E, 0x8F, 0x03}};
// Never served by any test component (DllGetClassObject answers CLASS_E_CLASSNOTAVAILABLE).
// {3C1E7A10-5B2D-4E8F-9A61-0D2B4C6E8F04}
constexpr CLSID CLSID_TestComponentUnserved = {0x3C1E7A10, 0x5B2D, 0x4E8F, {0x9A, 0x61, 0x0D, 0x2B, 0x4C, 0x6E, 0x8F, 0x04}};

// {3C1E7A10-5B2D-4E8F-9A61-0D2B4C6E8F10}
constexpr IID IID_ITestComponent = {0x3C1E7A10, 0x5B2D, 0x4E8F, {0x9A, 0x61, 0x0D, 0x2B, 0x4C, 0x6E, 0x8F, 0x10}};

constexpr int kTestTagA = 'A';
constexpr int kTestTagB = 'B';
constexpr int kTestTagHost = 'H';

class ITestComponent : public IUnknown {
public:
    // Which class made the object (kTestTag*).
    virtual int GetClassTag() = 0;

protected:
    ~ITestComponent() = default;
};
