/*
 * Checks the COM kit's object and module layer with two test classes that share one base
 * implementing IFirst and ISecond, but list those interfaces in opposite order in their interface
 * tables. Objects come either from vxcom::CreateObject directly or through a class table passed to
 * vxcom::GetClassObject, whose factory's CreateInstance is the path a client takes. The tests
 * check which pointer QueryInterface returns for IUnknown, what each refusal returns and leaves in
 * the out pointer, and reference counts. They also check how the module lock count and
 * CanUnloadNow follow live objects, factories and LockServer calls. g_destroyed counts destructor
 * runs across the whole program, so tests compare it with the value read at their start.
 */
#include <gtest/gtest.h>

#include "class_factory.h"
#include "com_module.h"
#include "com_object.h"

namespace {

struct IFirst : IUnknown {
  virtual int STDMETHODCALLTYPE First() = 0;
};
struct ISecond : IUnknown {
  virtual int STDMETHODCALLTYPE Second() = 0;
};
constexpr IID IID_IFirst = {0x1b8c0a51, 0x2f43, 0x4e7a, {0x9d, 0x10, 0x5c, 0x61, 0x0e, 0x7a, 0x11, 0x01}};
constexpr IID IID_ISecond = {0x1b8c0a51, 0x2f43, 0x4e7a, {0x9d, 0x10, 0x5c, 0x61, 0x0e, 0x7a, 0x11, 0x02}};
// IID_INotServed is in neither class's table, so it stands for any interface the objects do not
// serve.
constexpr IID IID_INotServed = {0x1b8c0a51, 0x2f43, 0x4e7a, {0x9d, 0x10, 0x5c, 0x61, 0x0e, 0x7a, 0x11, 0x03}};

// Tests read this before and after rather than expecting an absolute value, because earlier tests
// also destroy objects.
int g_destroyed = 0;

// The two derived classes differ only in the order of their interface tables, and that order is
// what the identity tests turn on.
class CPairBase : public IFirst, public ISecond {
 public:
  virtual ~CPairBase() { ++g_destroyed; }
  int STDMETHODCALLTYPE First() override { return 1; }
  int STDMETHODCALLTYPE Second() override { return 2; }
};

class CFirstIdentity : public CPairBase {
 public:
  // IFirst is the first entry, so the tests expect this class's IUnknown identity to be its IFirst
  // subobject.
  static std::span<const vxcom::InterfaceEntry> InterfaceTable() {
    static const vxcom::InterfaceEntry table[] = {VX_INTERFACE_ENTRY_IID(CFirstIdentity, IFirst, IID_IFirst),
                                                  VX_INTERFACE_ENTRY_IID(CFirstIdentity, ISecond, IID_ISecond)};
    return table;
  }
};

class CSecondIdentity : public CPairBase {
 public:
  // The same interfaces in reverse order: ISecond is first, so the identity is the ISecond
  // subobject, which has a different address from IFirst in this multiply inherited object.
  static std::span<const vxcom::InterfaceEntry> InterfaceTable() {
    static const vxcom::InterfaceEntry table[] = {VX_INTERFACE_ENTRY_IID(CSecondIdentity, ISecond, IID_ISecond),
                                                  VX_INTERFACE_ENTRY_IID(CSecondIdentity, IFirst, IID_IFirst)};
    return table;
  }
};

// Returns the pointer QueryInterface gives for IID_IUnknown. The added reference is released at
// once, so the pointer is valid only while the caller holds its own reference; the tests only
// compare it.
template <class T>
IUnknown* Identity(T* object) {
  IUnknown* unknown = nullptr;
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();
  return unknown;
}

// The identity must be the same pointer whichever interface the query starts from. A lookup that
// answered with the queried interface instead of the first table entry would fail the second and
// fourth checks.
TEST(InterfaceTable, IdentityIsTheFirstEntryFromEveryInterface) {
  auto* a = vxcom::CreateObject<CFirstIdentity>();
  auto* b = vxcom::CreateObject<CSecondIdentity>();
  EXPECT_EQ(Identity(a), static_cast<IFirst*>(a));
  EXPECT_EQ(Identity(static_cast<ISecond*>(a)), static_cast<IFirst*>(a));
  EXPECT_EQ(Identity(b), static_cast<ISecond*>(b));
  EXPECT_EQ(Identity(static_cast<IFirst*>(b)), static_cast<ISecond*>(b));
  a->Release();
  b->Release();
}

// Each query must adjust the pointer to the matching subobject; otherwise First or Second would be
// called through the wrong vtable.
TEST(InterfaceTable, EachInterfaceReachesItsOwnMethods) {
  auto* a = vxcom::CreateObject<CSecondIdentity>();
  IFirst* first = nullptr;
  ISecond* second = nullptr;
  ASSERT_EQ(a->QueryInterface(IID_IFirst, reinterpret_cast<void**>(&first)), S_OK);
  ASSERT_EQ(a->QueryInterface(IID_ISecond, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(first->First(), 1);
  EXPECT_EQ(second->Second(), 2);
  first->Release();
  second->Release();
  a->Release();
}

TEST(InterfaceTable, UnservedInterfaceAndNullOutPointer) {
  auto* a = vxcom::CreateObject<CFirstIdentity>();
  // A non-null starting value, so the test can see that a refusal writes null instead of leaving
  // the old value.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(a->QueryInterface(IID_INotServed, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(a->QueryInterface(IID_IFirst, nullptr), E_POINTER);
  a->Release();
}

// Creating the object takes one module lock and starts the count at 1. AddRef makes it 2 and
// QueryInterface 3. Each Release then returns what remains: 2, then 1, and at 0 the destructor
// runs and the lock is given back.
TEST(ReferenceCount, LastReleaseDestroysAndUnlocksTheModule) {
  long locks = vxcom::ModuleLockCount();
  int destroyed = g_destroyed;
  auto* a = vxcom::CreateObject<CFirstIdentity>();
  EXPECT_EQ(vxcom::ModuleLockCount(), locks + 1);
  EXPECT_EQ(a->AddRef(), 2u);
  ISecond* second = nullptr;
  ASSERT_EQ(a->QueryInterface(IID_ISecond, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(second->Release(), 2u);
  EXPECT_EQ(a->Release(), 1u);
  EXPECT_EQ(g_destroyed, destroyed);
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(g_destroyed, destroyed + 1);
  EXPECT_EQ(vxcom::ModuleLockCount(), locks);
}

// Creator functions in the form a ClassEntry takes; each passes the requested interface on to
// CreateInstance for its own class.
HRESULT CreateFirst(REFIID riid, void** ppv) { return vxcom::CreateInstance<CFirstIdentity>(riid, ppv); }
HRESULT CreateSecond(REFIID riid, void** ppv) { return vxcom::CreateInstance<CSecondIdentity>(riid, ppv); }

constexpr CLSID kClassA = {0x77d3e4a0, 0x1c55, 0x4a0b, {0x8f, 0x3e, 0x21, 0x4b, 0x6c, 0x90, 0x00, 0x0a}};
constexpr CLSID kClassB = {0x77d3e4a0, 0x1c55, 0x4a0b, {0x8f, 0x3e, 0x21, 0x4b, 0x6c, 0x90, 0x00, 0x0b}};
constexpr CLSID kClassC = {0x77d3e4a0, 0x1c55, 0x4a0b, {0x8f, 0x3e, 0x21, 0x4b, 0x6c, 0x90, 0x00, 0x0c}};
// kClassC is left out of the table so it stands for a class the module does not serve.
const vxcom::ClassEntry kClasses[] = {{&kClassA, &CreateFirst}, {&kClassB, &CreateSecond}};

// Follows a client's full path: the class object from the table, then an instance asked for as
// IUnknown. The factory is released once the object exists.
IUnknown* CreateThroughTable(const CLSID& clsid) {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(vxcom::GetClassObject(kClasses, clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IUnknown* object = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  factory->Release();
  return object;
}

// Tells the classes apart by identity: the IFirst pointer equals the IUnknown pointer only for
// class A.
TEST(ClassTable, EachClassIdCreatesItsOwnClass) {
  IUnknown* a = CreateThroughTable(kClassA);
  IUnknown* b = CreateThroughTable(kClassB);
  IFirst* first = nullptr;
  ASSERT_EQ(a->QueryInterface(IID_IFirst, reinterpret_cast<void**>(&first)), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(first), a);  // class A's identity is IFirst
  first->Release();
  ASSERT_EQ(b->QueryInterface(IID_IFirst, reinterpret_cast<void**>(&first)), S_OK);
  EXPECT_NE(static_cast<IUnknown*>(first), b);  // class B's identity is ISecond
  first->Release();
  a->Release();
  b->Release();
}

TEST(ClassTable, UnknownClassNullPointerAndAggregation) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(vxcom::GetClassObject(kClasses, kClassC, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(vxcom::GetClassObject(kClasses, kClassA, IID_IClassFactory, nullptr), E_POINTER);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(vxcom::GetClassObject(kClasses, kClassA, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  // Any non-null outer unknown requests aggregation, and the factory itself serves as one here.
  // The request must be refused and the out pointer cleared.
  IUnknown* outer = factory;
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_INotServed, &out), E_NOINTERFACE);
  factory->Release();
}

// Needs every earlier test to have released what it created, since CanUnloadNow must start at
// S_OK. A live factory, a live object or a LockServer(TRUE) each keep the module loaded. The lock
// outlives both the factory and the object, so a second factory is fetched only to call
// LockServer(FALSE).
TEST(ClassTable, ModuleUnloadsOnlyWithoutObjectsFactoriesOrLocks) {
  ASSERT_EQ(vxcom::CanUnloadNow(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(vxcom::GetClassObject(kClasses, kClassA, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(vxcom::CanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  IUnknown* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  factory->Release();
  EXPECT_EQ(vxcom::CanUnloadNow(), S_FALSE);  // object and lock
  object->Release();
  EXPECT_EQ(vxcom::CanUnloadNow(), S_FALSE);  // lock
  ASSERT_EQ(vxcom::GetClassObject(kClasses, kClassA, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(vxcom::CanUnloadNow(), S_OK);
}

}  // namespace
