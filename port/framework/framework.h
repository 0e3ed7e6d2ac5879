#pragma once
// The media framework library: a context, registrable node classes identified by FourCC, nodes
// with numbered properties, screen direction helpers and the framework's allocator.
//
// Built-in classes: the video output nodes "RAWD", "GDI_", "DRAW", "GAPI" and the picture output
// node "SIDC" (see output_node.h). No decoder nodes ship; NodeCreate answers null for them unless
// a class was registered. Every call is safe from any thread; create and delete functions of
// registered classes run without the registry's lock.
#include <cstddef>
#include <cstdint>

#include "port/win32/types.h"

using fourcc_t = std::uint32_t;

// The four characters in memory order, so the value's bytes spell the name.
constexpr fourcc_t FOURCC(char a, char b, char c, char d)
{
    return static_cast<fourcc_t>(static_cast<std::uint8_t>(a)) |
           static_cast<fourcc_t>(static_cast<std::uint8_t>(b)) << 8 |
           static_cast<fourcc_t>(static_cast<std::uint8_t>(c)) << 16 |
           static_cast<fourcc_t>(static_cast<std::uint8_t>(d)) << 24;
}
constexpr fourcc_t FourCC(const char (&name)[5])
{
    return FOURCC(name[0], name[1], name[2], name[3]);
}

struct FrameworkNode;
// get and set: (node, property id, data, size) -> 0 when done.
using NodeGetFn = int (*)(FrameworkNode* self, int id, void* data, int size);
using NodeSetFn = int (*)(FrameworkNode* self, int id, const void* data, int size);

// The head every node and class object starts with.
struct FrameworkNode {
    fourcc_t classId;  // filled by the framework
    std::uint32_t reserved;
    NodeGetFn Get;  // may be null
    NodeSetFn Set;  // may be null
};

using NodeCreateFn = int (*)(FrameworkNode* object);  // fills the record; 0 = success
using NodeDeleteFn = void (*)(FrameworkNode* object);

// A class definition. The low 16 bits of flagsAndSize give the size of the record the framework
// allocates for each object (never less than a node).
struct NodeDef {
    std::uint32_t flagsAndSize;
    fourcc_t classId;
    fourcc_t parentId;
    int priority;
    NodeCreateFn create;
    NodeDeleteFn destroy;
};

constexpr fourcc_t NODE_CLASS = FOURCC('N', 'O', 'D', 'E');
constexpr int ERR_NONE = 0;
constexpr int ERR_INVALID_PARAM = -2;
constexpr int ERR_NOT_SUPPORTED = -4;

// The context record. Lives from Context_Init to Context_Done.
struct FrameworkContext {
    int version;
    int nodeDecoding;     // 1 when an "AVC_" decoder class is registered at Context_Init
    FrameworkNode* markerObject;   // the object of the marker class the program registered last
    HWND window;          // receives the screen's repaint requests
    int avcFlag;          // as passed to Context_Init
};

// Non-zero on success; a second call while a context exists succeeds and changes nothing.
int Context_Init(const char* name, const char* version, int id, const char* commandLine, int avcFlag);
FrameworkContext* Context();
void Context_Wnd(HWND window);
void Context_Done();

// 0 on success. Registering a class again replaces its definition and keeps its object.
int NodeRegisterClass(const NodeDef* definition);
void NodeUnRegisterClass(fourcc_t classId);
// The class's object (created at registration), or null. `enumerator` is not used.
FrameworkNode* NodeEnumObject(void* enumerator, fourcc_t classId);
// A new node of the class, or null.
FrameworkNode* NodeCreate(fourcc_t classId);
// Deletes a node made by NodeCreate; other pointers and null are ignored.
void NodeDelete(FrameworkNode* object);

// Directions: combinations of these flags. Mirrors apply to the picture as given, then the swap.
constexpr int DIR_SWAPXY = 1;
constexpr int DIR_MIRRORLEFTRIGHT = 2;
constexpr int DIR_MIRRORUPDOWN = 4;
// The picture turned 90 degrees clockwise on the screen, and 270 (90 counter-clockwise).
constexpr int DIR_ROTATE_90 = DIR_SWAPXY | DIR_MIRRORUPDOWN;
constexpr int DIR_ROTATE_270 = DIR_SWAPXY | DIR_MIRRORLEFTRIGHT;

// The screen's own direction (0 unless the user interface turned it).
int GetOrientation();
// The direction that applies `inner` first, then `middle`, then `outer`.
int CombineDir(int outer, int middle, int inner);
// Non-zero when the optional feature is present; none is by default.
int QueryAdvanced(int feature);

void* malloc_win32(std::size_t bytes);
void free_win32(void* block);
