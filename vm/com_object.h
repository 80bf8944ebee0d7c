#pragma once

// The IUnknown part of the execution component's COM objects, written once:
// QueryInterface for IUnknown and the object's one interface, and the
// reference count. Any thread.

#include <atomic>

#include "platform/com.h"

namespace vm {

enum class ComLifetime {
    // Made with one reference by its creator; deletes itself when the last
    // reference is released.
    Counted,
    // One object for the whole process, never deleted: references are not
    // counted (AddRef answers 2 and Release 1, so no caller sees it go).
    Process,
};

// `Derived` is the object's own class, which implements the rest of
// `Interface` (identified by `kInterfaceId`). A counted Derived keeps its
// destructor private and names this class a friend.
template <typename Derived, typename Interface, const IID& kInterfaceId,
          ComLifetime kLifetime = ComLifetime::Counted>
class ComObject : public Interface {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == kInterfaceId) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG AddRef() override {
        if constexpr (kLifetime == ComLifetime::Process) {
            return 2;
        } else {
            return ++references_;
        }
    }

    ULONG Release() override {
        if constexpr (kLifetime == ComLifetime::Process) {
            return 1;
        } else {
            const ULONG left = --references_;
            if (left == 0) {
                delete static_cast<Derived*>(this);
            }
            return left;
        }
    }

protected:
    ComObject() = default;
    ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

private:
    std::atomic<ULONG> references_{1};
};

}  // namespace vm
