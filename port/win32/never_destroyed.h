#pragma once
// A process-wide object built on first use that no exit handler destroys. exit() destroys static
// objects in the reverse order of their construction, whatever still uses them: a thread that has
// not ended yet, or another static object's destructor. An object that threads or the program's
// own end reach lives in one of these instead, and what it holds goes with the process.
#include <new>
#include <utility>

namespace port {

template <class T>
class NeverDestroyed {
public:
    template <class... Args>
    explicit NeverDestroyed(Args&&... args)
    {
        ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }
    // Trivial: a static of this type registers nothing with exit().
    ~NeverDestroyed() = default;
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& Get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }
    const T& Get() const { return *std::launder(reinterpret_cast<const T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace port
