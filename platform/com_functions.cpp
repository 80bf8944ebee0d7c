// Apartment initialisation and class objects over the in-process class table.

#include <mutex>
#include <vector>

#include "platform/com.h"
#include "platform/message_queue.h"
#include "platform/testing.h"

namespace {

// Successful CoInitialize calls of this thread that CoUninitialize has not yet undone.
// CoGetClassObject needs it above 0; being per thread, it needs no lock.
thread_local int initialisations = 0;

// Guards coInitializeHook only; the class table has a mutex of its own.
std::mutex hookMutex;
std::function<std::optional<HRESULT>()> coInitializeHook;

// A row owns one reference to `factory`, taken in put() and released when the row is replaced or
// removed.
struct Registration {
    CLSID clsid;
    IClassFactory* factory;
};

// The class table. Never destroyed, so that a factory registered by a static
// object outlives every use.
class ClassTable {
public:
    static ClassTable& instance() {
        static ClassTable* table = new ClassTable;
        return *table;
    }

    // The new reference is taken before the old one is dropped, so registering the same factory
    // again moves its count from 2 to 3 and back to 2, never through a lower value.
    void put(const CLSID& clsid, IClassFactory* factory) {
        if (factory != nullptr) {
            factory->AddRef();
        }
        IClassFactory* previous = nullptr;
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->clsid == clsid) {
                    previous = it->factory;
                    entries_.erase(it);
                    break;
                }
            }
            if (factory != nullptr) {
                entries_.push_back({clsid, factory});
            }
        }
        // Released after the lock is gone: Release is the factory's own code and may call back
        // into this table, whose mutex is not recursive.
        if (previous != nullptr) {
            previous->Release();
        }
    }

    // The factory with a reference for the caller, or null.
    IClassFactory* get(const CLSID& clsid) {
        std::lock_guard lock(mutex_);
        for (const Registration& entry : entries_) {
            if (entry.clsid == clsid) {
                // Added under the lock, or another thread could unregister and release the factory
                // between the lookup and this call.
                entry.factory->AddRef();
                return entry.factory;
            }
        }
        return nullptr;
    }

private:
    std::mutex mutex_;
    std::vector<Registration> entries_;
};

}  // namespace

namespace platform {

void setCoInitializeResultForTesting(std::function<std::optional<HRESULT>()> result) {
    std::lock_guard lock(hookMutex);
    coInitializeHook = std::move(result);
}

void registerClassFactory(const CLSID& clsid, IClassFactory* factory) {
    ClassTable::instance().put(clsid, factory);
}

void unregisterClassFactory(const CLSID& clsid) {
    ClassTable::instance().put(clsid, nullptr);
}

}  // namespace platform

HRESULT CoInitialize(LPVOID reserved) {
    std::function<std::optional<HRESULT>()> hook;
    {
        std::lock_guard lock(hookMutex);
        // Copied so that the hook runs without the lock and may itself replace the hook.
        hook = coInitializeHook;
    }
    const std::optional<HRESULT> injected = hook ? hook() : std::nullopt;
    // An injected failure leaves the count and the queue untouched. An injected success goes
    // through the real steps and only replaces the result at the end.
    if (injected && FAILED(*injected)) {
        return *injected;
    }
    if (reserved != nullptr) {
        return E_INVALIDARG;
    }
    platform::MessageQueue::ofCurrentThread();
    const HRESULT result = initialisations++ == 0 ? S_OK : S_FALSE;
    return injected.value_or(result);
}

void CoUninitialize() {
    // A surplus call is ignored; a count of -1 would make the next CoInitialize return S_FALSE and
    // leave the thread uninitialised.
    if (initialisations > 0) {
        --initialisations;
    }
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD classContext, LPVOID serverInfo, REFIID iid,
                         LPVOID* object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (serverInfo != nullptr) {
        return E_INVALIDARG;
    }
    if (initialisations == 0) {
        return CO_E_NOTINITIALIZED;
    }
    if ((classContext & CLSCTX_INPROC_SERVER) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    IClassFactory* factory = ClassTable::instance().get(clsid);
    if (factory == nullptr) {
        return REGDB_E_CLASSNOTREG;
    }
    // On success the caller holds the reference QueryInterface added, so the one from get() is
    // dropped either way.
    const HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
}
