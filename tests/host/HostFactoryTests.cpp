// Loads the built module the way a Linux VST3 host does (dlopen, ModuleEntry, GetPluginFactory)
// and checks what its factory reports. The SDK's interface IDs come from the JUCE build linked in.
#include "rigs/BuiltBundle.h"
#include "QuenvarHost.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstring>

namespace
{
using Steinberg::FUnknown;
using Steinberg::IPluginFactory;
using Steinberg::IPluginFactory2;
using Steinberg::IPluginFactory3;
using Steinberg::kResultOk;

// SDK strings and JUCE strings use distinct 16-bit character types, so the pointer is
// reinterpreted, not converted. Reading runs to the terminating zero, so the field passed in must
// have one.
juce::String fromUtf16 (const Steinberg::char16* text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

// An array parameter decays to a pointer, so sizeof (cid) would give the pointer's size; the
// sixteen bytes come from the destination array instead. Returning a std::array lets the tests
// compare IDs by value with ==.
std::array<unsigned char, 16> bytesOf (const Steinberg::TUID cid)
{
    std::array<unsigned char, 16> bytes {};
    std::memcpy (bytes.data(), cid, bytes.size());
    return bytes;
}

// The position in the table below is the class index in the factory: 0 is the component, 1 the
// controller. The last test relies on that order when it looks up the controller's ID.
struct ExpectedClass
{
    const char* category;
    std::array<unsigned char, 16> classId;
};

// Two 32-bit words most significant byte first, then the manufacturer and plug-in codes.
const ExpectedClass expectedClasses[] = {
    { "Audio Module Class",
      { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'M', 'r', 'w', 'n', 'Q', 'n', 'v', 'r' } },
    { "Component Controller Class",
      { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'M', 'r', 'w', 'n', 'Q', 'n', 'v', 'r' } },
};

// Interfaces are reference counted and belong to the module, so giving one up means releasing a
// reference, not deleting the object.
template <typename Interface>
struct Released
{
    void operator() (Interface* object) const
    {
        if (object != nullptr)
            object->release();
    }
};

// Takes over a reference the caller already holds and adds none, so it fits pointers from
// createInstance, queryInterface and GetPluginFactory.
template <typename Interface>
using ComPtr = std::unique_ptr<Interface, Released<Interface>>;

// A successful query hands back a reference, which the returned pointer adopts. The cast from
// void* is valid because the object was asked for the ID of this same Interface. An unsupported
// interface gives null.
template <typename Interface>
ComPtr<Interface> queryInterface (FUnknown& object)
{
    void* result = nullptr;

    if (object.queryInterface (Interface::iid, &result) != kResultOk)
        return nullptr;

    return ComPtr<Interface> (static_cast<Interface*> (result));
}

// Each test loads and unloads the module for itself. GoogleTest calls TearDown even after a fatal
// failure in SetUp, so the members' initial values must describe a module that is not loaded.
class ModuleFactory : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto library = quenvar::test::builtBundle().getChildFile ("Contents/x86_64-linux/Quenvar.so");
        // RTLD_NOW makes an unresolved symbol fail here and not at some later call. RTLD_LOCAL
        // keeps the module's symbols out of the lookup for libraries loaded afterwards.
        handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();

        using ModuleEntry = bool (*) (void*);
        using GetFactory = IPluginFactory* (*)();
        const auto moduleEntry = reinterpret_cast<ModuleEntry> (dlsym (handle, "ModuleEntry"));
        const auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
        moduleExit = reinterpret_cast<ModuleExit> (dlsym (handle, "ModuleExit"));
        ASSERT_NE (moduleEntry, nullptr);
        ASSERT_NE (getFactory, nullptr);
        ASSERT_NE (moduleExit, nullptr);

        // The module gets its own dlopen handle and must be entered before its factory is
        // requested.
        ASSERT_TRUE (moduleEntry (handle));
        // Set only after a successful entry, so that TearDown calls ModuleExit exactly when there
        // is an entry to match. By then moduleExit is known to be non-null.
        entered = true;
        factory.reset (getFactory());
        ASSERT_NE (factory, nullptr);
    }

    void TearDown() override
    {
        // The order matters: releasing the factory and calling ModuleExit both run code inside the
        // module, so dlclose comes last.
        factory.reset();

        if (entered)
        {
            EXPECT_TRUE (moduleExit());
        }

        if (handle != nullptr)
            dlclose (handle);
    }

    using ModuleExit = bool (*)();

    void* handle = nullptr;
    ModuleExit moduleExit = nullptr;
    bool entered = false;
    ComPtr<IPluginFactory> factory;
};
} // namespace

TEST_F (ModuleFactory, ReportsVendorWithoutUrlOrEmailAndUnicodeFlag)
{
    Steinberg::PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Morwain");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    // Equality with 16 also rules out additional flags. The next line ties the same number to the
    // SDK's name for it.
    EXPECT_EQ (info.flags, 16);
    EXPECT_EQ (info.flags, Steinberg::PFactoryInfo::kUnicode);
}

TEST_F (ModuleFactory, ListsComponentThenControllerWithTheirIdsThroughEveryFactoryVersion)
{
    ASSERT_EQ (factory->countClasses(), 2);

    // The newer interfaces are queried from the same factory object, and their class lists must
    // agree with the basic one index by index.
    auto factory2 = queryInterface<IPluginFactory2> (*factory);
    auto factory3 = queryInterface<IPluginFactory3> (*factory);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    for (Steinberg::int32 index = 0; index < 2; ++index)
    {
        SCOPED_TRACE (index);
        const auto& expected = expectedClasses[index];

        Steinberg::PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (index, &info), kResultOk);
        EXPECT_EQ (bytesOf (info.cid), expected.classId);
        EXPECT_STREQ (info.category, expected.category);
        EXPECT_STREQ (info.name, "Quenvar");
        EXPECT_EQ (info.cardinality, 0x7fffffff);

        Steinberg::PClassInfo2 info2;
        ASSERT_EQ (factory2->getClassInfo2 (index, &info2), kResultOk);
        EXPECT_EQ (bytesOf (info2.cid), expected.classId);
        EXPECT_STREQ (info2.category, expected.category);
        EXPECT_STREQ (info2.name, "Quenvar");
        EXPECT_EQ (info2.cardinality, Steinberg::PClassInfo::kManyInstances);
        EXPECT_EQ (info2.classFlags, 0u);
        EXPECT_STREQ (info2.subCategories, "Fx|Tools");
        EXPECT_STREQ (info2.vendor, "Morwain");
        EXPECT_STREQ (info2.version, "0.1.0");
        // The macro is the one compiled into this test, so the module has to be built against the
        // same SDK version.
        EXPECT_STREQ (info2.sdkVersion, kVstVersionString);

        Steinberg::PClassInfoW infoW;
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &infoW), kResultOk);
        EXPECT_EQ (bytesOf (infoW.cid), expected.classId);
        EXPECT_STREQ (infoW.category, expected.category);
        EXPECT_EQ (fromUtf16 (infoW.name), "Quenvar");
        EXPECT_EQ (infoW.cardinality, Steinberg::PClassInfo::kManyInstances);
        EXPECT_EQ (infoW.classFlags, 0u);
        EXPECT_STREQ (infoW.subCategories, "Fx|Tools");
        EXPECT_EQ (fromUtf16 (infoW.vendor), "Morwain");
        EXPECT_EQ (fromUtf16 (infoW.version), "0.1.0");
        EXPECT_EQ (fromUtf16 (infoW.sdkVersion), kVstVersionString);
    }
}

TEST_F (ModuleFactory, ComponentNamesTheControllerClassAsItsController)
{
    Steinberg::PClassInfo info;
    ASSERT_EQ (factory->getClassInfo (0, &info), kResultOk);

    void* object = nullptr;
    ASSERT_EQ (factory->createInstance (info.cid, Steinberg::Vst::IComponent::iid, &object), kResultOk);
    // Adopts the new instance's reference. As a local it is released when the test body ends,
    // before TearDown unloads the module holding its code.
    ComPtr<Steinberg::Vst::IComponent> component (static_cast<Steinberg::Vst::IComponent*> (object));
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    // Zeroed so that a call that writes nothing leaves a value unequal to the expected ID.
    Steinberg::TUID controllerId {};
    EXPECT_EQ (component->getControllerClassId (controllerId), kResultOk);
    EXPECT_EQ (bytesOf (controllerId), expectedClasses[1].classId);

    EXPECT_EQ (component->terminate(), kResultOk);
}
