#pragma once
// The classes the framework brings along, as the registry makes and deletes them.
#include <memory>

#include "port/framework/framework.h"

namespace port::framework {

// A node object the framework owns; Record() is what callers get.
class BuiltinNode {
public:
    virtual ~BuiltinNode() = default;
    virtual FrameworkNode* Record() = 0;
};

// A new node of a built-in class, or null when the class is not one.
std::unique_ptr<BuiltinNode> MakeBuiltinNode(fourcc_t classId);
bool IsBuiltinClass(fourcc_t classId);

}  // namespace port::framework
