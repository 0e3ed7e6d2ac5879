#pragma once
// A file saved again and again (the settings every few seconds) that cannot be saved says so once
// for each kind of failure, not at every save, and again only after a save of it has succeeded.
// Not locked: the owner's save lock guards it.
#include <set>
#include <string>

namespace port {

class SaveFailureNotes {
public:
    // True when `error` (naming the file and the reason) has not been said since the last good
    // save, and is to be said now.
    bool IsNew(const std::string& error) { return m_said.insert(error).second; }
    void Saved() { m_said.clear(); }

private:
    std::set<std::string> m_said;
};

}  // namespace port
