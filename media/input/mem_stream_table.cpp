/*
 * Maps stream identities to weak pointers in one mutex-guarded table for the whole process, so
 * Find gives its caller shared ownership while the table itself keeps no stream alive.
 */
#include "media/input/mem_stream_table.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "media/input/mem_stream.h"
#include "port/win32/never_destroyed.h"

namespace memstream_table {
namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, std::weak_ptr<CMemStream>> streams;
};

// Never destroyed: a detached media-source thread may still unregister its stream while the
// process exits.
Table& TheTable()
{
    static port::NeverDestroyed<Table> table;
    return table.Get();
}

}  // namespace

void Register(const std::shared_ptr<CMemStream>& stream)
{
    if (!stream)
        return;
    Table& table = TheTable();
    std::lock_guard guard(table.mutex);
    // Streams destroyed without Unregister leave expired entries behind; each registration sweeps
    // them out.
    for (auto it = table.streams.begin(); it != table.streams.end();)
        it = it->second.expired() ? table.streams.erase(it) : std::next(it);
    table.streams[stream->Id()] = stream;
}

void Unregister(std::uint32_t id)
{
    Table& table = TheTable();
    std::lock_guard guard(table.mutex);
    table.streams.erase(id);
}

std::shared_ptr<CMemStream> Find(std::uint32_t id)
{
    Table& table = TheTable();
    std::lock_guard guard(table.mutex);
    auto it = table.streams.find(id);
    // An entry whose stream has lost its last owner gives null here, like an identity not in the
    // table.
    return it == table.streams.end() ? nullptr : it->second.lock();
}

}  // namespace memstream_table

std::string MakeMemFileUrl(std::uint32_t id, std::string_view suffix)
{
    char digits[16];
    // Ten digits hold the largest 32-bit value, 4294967295; identity 42 becomes 0000000042.
    std::snprintf(digits, sizeof digits, "%010u", static_cast<unsigned>(id));
    std::string url = "memfile:";
    url += digits;
    url += suffix;
    return url;
}
