/*
 * Shares one registered marker class among several leases by counting users per class id, all
 * under one mutex. The first lease registers the class and fetches its object; the last one to end
 * removes both the entry and the registration.
 */
#include "port/framework/decoder_node.h"
#include "port/win32/never_destroyed.h"

#include <map>
#include <mutex>

namespace port::framework {
namespace {

struct Lease {
    int users = 0;
    FrameworkNode* object = nullptr;
};

struct Leases {
    std::mutex mutex;
    std::map<fourcc_t, Lease> byClass;
};

Leases& TheLeases()
{
    static port::NeverDestroyed<Leases> leases;
    return leases.Get();
}

int AcceptAll(FrameworkNode*, int, const void*, int)
{
    return 0;
}

int CreateMarker(FrameworkNode* object)
{
    object->reserved = 0;
    object->Get = nullptr;
    // A placeholder that accepts everything, until the first lease installs its own entry.
    object->Set = &AcceptAll;
    return 0;
}

void DeleteMarker(FrameworkNode*) {}

}  // namespace

MarkerClassLease::MarkerClassLease(fourcc_t classId, NodeSetFn set) : m_classId(classId)
{
    Leases& leases = TheLeases();
    std::lock_guard lock(leases.mutex);
    Lease& lease = leases.byClass[classId];
    // Later leases share the existing object, and their set argument has no effect.
    if (lease.users == 0) {
        const NodeDef definition{MARKER_DEF_FLAGS, classId, NODE_CLASS, MARKER_PRIORITY,
                                 &CreateMarker, &DeleteMarker};
        if (NodeRegisterClass(&definition) != ERR_NONE) {
            // The lookup above already inserted an entry, so failure removes it; m_object stays
            // null and the destructor then does nothing.
            leases.byClass.erase(classId);
            return;
        }
        lease.object = NodeEnumObject(nullptr, classId);
        if (!lease.object) {
            NodeUnRegisterClass(classId);
            leases.byClass.erase(classId);
            return;
        }
        if (set)
            lease.object->Set = set;
    }
    ++lease.users;
    m_object = lease.object;
    if (FrameworkContext* context = Context())
        context->markerObject = m_object;
}

MarkerClassLease::~MarkerClassLease()
{
    // Also null after Keep: that lease's use is never subtracted, so the count cannot reach 0 and
    // the class stays registered.
    if (!m_object)
        return;
    Leases& leases = TheLeases();
    std::lock_guard lock(leases.mutex);
    const auto found = leases.byClass.find(m_classId);
    if (found == leases.byClass.end() || --found->second.users > 0)
        return;
    if (FrameworkContext* context = Context(); context && context->markerObject == m_object)
        context->markerObject = nullptr;
    leases.byClass.erase(found);
    NodeUnRegisterClass(m_classId);
}

}  // namespace port::framework
