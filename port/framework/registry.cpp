// The class registry and the nodes made from it.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "port/framework/builtin_nodes.h"
#include "port/framework/framework.h"
#include "port/win32/never_destroyed.h"

namespace {

using port::framework::BuiltinNode;

// Zeroed storage for a node record of a registered class, aligned for any field it may hold.
class RecordStorage {
public:
    // A record is at least as large as a FrameworkNode, so classId can be written even for a class
    // that registers size 0. The byte count is rounded up to whole max_align_t units: with 16-byte
    // units, 100 bytes give (100 + 15) / 16 = 7 units, 112 bytes.
    explicit RecordStorage(std::size_t bytes)
        : m_words(std::make_unique<std::max_align_t[]>(
              (std::max(bytes, sizeof(FrameworkNode)) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)))
    {
        std::memset(static_cast<void*>(m_words.get()), 0, std::max(bytes, sizeof(FrameworkNode)));
    }
    FrameworkNode* Record() { return reinterpret_cast<FrameworkNode*>(m_words.get()); }

private:
    std::unique_ptr<std::max_align_t[]> m_words;
};

// A node or class object of a registered class, deleted through the class's delete function.
class RegisteredObject {
public:
    // The low 16 bits of flagsAndSize give the record's size, so 65535 bytes at most. The delete
    // function is copied here, so a node can still be deleted after its class is unregistered.
    // classId is set before Create runs, so the create function can read it.
    RegisteredObject(const NodeDef& definition)
        : m_storage(definition.flagsAndSize & 0xFFFF), m_destroy(definition.destroy)
    {
        m_storage.Record()->classId = definition.classId;
    }
    RegisteredObject(const RegisteredObject&) = delete;
    RegisteredObject& operator=(const RegisteredObject&) = delete;
    // A record whose create function failed or never ran is freed without calling the delete
    // function. The body runs before m_storage goes, so the delete function still has its record.
    ~RegisteredObject()
    {
        if (m_destroy && m_created)
            m_destroy(m_storage.Record());
    }
    // A class without a create function counts as created, so its delete function still runs.
    bool Create(NodeCreateFn create)
    {
        m_created = !create || create(m_storage.Record()) == ERR_NONE;
        return m_created;
    }
    FrameworkNode* Record() { return m_storage.Record(); }

private:
    RecordStorage m_storage;
    NodeDeleteFn m_destroy;
    bool m_created = false;
};

// Registering the class again replaces `definition` only; `object` stays the one from the first
// registration.
struct RegisteredClass {
    NodeDef definition;
    std::unique_ptr<RegisteredObject> object;
};

// One live node: either a built-in one or one of a registered class.
struct LiveNode {
    std::unique_ptr<BuiltinNode> builtin;
    std::unique_ptr<RegisteredObject> registered;
};

// The mutex guards the three maps and is not recursive, so a create function that calls back in
// needs it released. Entries of a std::map do not move, so pointers into builtinObjects stay good
// as others are added.
struct Registry {
    std::mutex mutex;
    std::map<fourcc_t, RegisteredClass> classes;
    std::map<fourcc_t, FrameworkNode> builtinObjects;
    std::map<FrameworkNode*, LiveNode> live;
};

Registry& TheRegistry()
{
    static port::NeverDestroyed<Registry> registry;
    return registry.Get();
}

}  // namespace

int NodeRegisterClass(const NodeDef* definition)
{
    if (!definition || definition->classId == 0)
        return ERR_INVALID_PARAM;
    auto& registry = TheRegistry();
    {
        std::lock_guard lock(registry.mutex);
        const auto found = registry.classes.find(definition->classId);
        if (found != registry.classes.end()) {
            found->second.definition = *definition;
            return ERR_NONE;
        }
    }
    // The create function is the program's: run it without the registry's lock.
    auto object = std::make_unique<RegisteredObject>(*definition);
    if (!object->Create(definition->create))
        return ERR_INVALID_PARAM;
    std::lock_guard lock(registry.mutex);
    registry.classes.try_emplace(definition->classId, RegisteredClass{*definition, std::move(object)});
    return ERR_NONE;
}

void NodeUnRegisterClass(fourcc_t classId)
{
    std::unique_ptr<RegisteredObject> object;  // deleted after the lock is released
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.classes.find(classId);
    if (found == registry.classes.end())
        return;
    object = std::move(found->second.object);
    registry.classes.erase(found);
}

// A registered class is looked up first, so it hides a built-in one with the same id. The registry
// keeps ownership of the record: it is not in `live`, so NodeDelete ignores it.
FrameworkNode* NodeEnumObject(void*, fourcc_t classId)
{
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.classes.find(classId);
    if (found != registry.classes.end())
        return found->second.object->Record();
    if (!port::framework::IsBuiltinClass(classId))
        return nullptr;
    auto [object, added] = registry.builtinObjects.try_emplace(classId, FrameworkNode{});
    object->second.classId = classId;
    return &object->second;
}

FrameworkNode* NodeCreate(fourcc_t classId)
{
    auto& registry = TheRegistry();
    LiveNode made;
    std::optional<NodeDef> definition;
    {
        std::lock_guard lock(registry.mutex);
        const auto found = registry.classes.find(classId);
        if (found != registry.classes.end())
            definition = found->second.definition;
    }
    // Works from the copy taken under the lock, so the class may be unregistered meanwhile. On
    // failure nothing enters `live`.
    if (definition) {
        made.registered = std::make_unique<RegisteredObject>(*definition);
        if (!made.registered->Create(definition->create))
            return nullptr;
    } else {
        made.builtin = port::framework::MakeBuiltinNode(classId);
        if (!made.builtin)
            return nullptr;
    }
    // Taken before `made` is moved. The move hands over only the owning pointer, so the record
    // keeps its address, the key NodeDelete looks up.
    FrameworkNode* record = made.builtin ? made.builtin->Record() : made.registered->Record();
    std::lock_guard lock(registry.mutex);
    registry.live.emplace(record, std::move(made));
    return record;
}

void NodeDelete(FrameworkNode* object)
{
    LiveNode gone;  // deleted after the lock is released: a delete function may call back in
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.live.find(object);
    if (found == registry.live.end())
        return;
    gone = std::move(found->second);
    registry.live.erase(found);
}
