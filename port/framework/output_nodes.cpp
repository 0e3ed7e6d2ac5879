/*
 * Implements the framework's built-in nodes: video output classes that share one implementation,
 * and a picture output node that carries fields for a decoder. A caller sets a video node's input
 * format and viewport, fetches the blit function as a property and calls it for a picture. The
 * draw converts the planes to RGB565, then hands the screen a picture made at its shown size or
 * places one into the framebuffer; afterwards the screen learns the covered area and is marked
 * dirty. A mutex in the video node guards its settings and scaler, and a draw takes it before the
 * screen's pixel lock.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "port/framework/builtin_nodes.h"
#include "port/framework/control.h"
#include "port/framework/output_node.h"
#include "port/framework/picture_placer.h"
#include "port/framework/picture_scaler.h"
#include "port/framework/screen.h"
#include "port/framework/shown_picture.h"

namespace port::framework {
namespace {

// The size must match the field exactly, and a refused call leaves the field as it was. Copying
// bytes means the caller's block need not be aligned for T.
template <typename T>
int Store(T& field, const void* data, int size)
{
    if (!data || size != static_cast<int>(sizeof(T)))
        return ERR_INVALID_PARAM;
    std::memcpy(&field, data, sizeof(T));
    return ERR_NONE;
}

// On a null buffer or a wrong size nothing is written, so the caller's block keeps its contents.
template <typename T>
int Load(const T& field, void* data, int size)
{
    if (!data || size != static_cast<int>(sizeof(T)))
        return ERR_INVALID_PARAM;
    std::memcpy(data, &field, sizeof(T));
    return ERR_NONE;
}

// A zeroed format fails here, so a node whose input format was not set yet refuses to draw.
bool Acceptable(const OutputInputFormat& format)
{
    return format.mediaType == OUTPUT_MEDIA_VIDEO && format.pixelFormat == OUTPUT_PIXEL_YUV420 &&
           format.width > 0 && format.height > 0 && format.pitch >= format.width;
}

// A video output node: draws into the emulated screen.
class VideoOutputNode : public OutputNode {
public:
    // The base is zeroed first, then the head is filled, because callers reach the node through
    // the Get and Set pointers of its record.
    explicit VideoOutputNode(fourcc_t classId) : OutputNode{}
    {
        this->classId = classId;
        Get = &VideoOutputNode::GetThunk;
        Set = &VideoOutputNode::SetThunk;
        // Read once, at construction: a later change of the setting does not reach a "DRAW" node
        // that already exists.
        capability = classId == FOURCC('D', 'R', 'A', 'W') ? DrawNodeCapability() : 1;
    }
    // The screen was given this node's address with the area, so the area is withdrawn before the
    // address goes stale.
    ~VideoOutputNode() { Screen::Instance().ClearVideoArea(this); }

private:
    // Valid because the record is the base part of a VideoOutputNode; a record of another class
    // must not be passed in.
    static VideoOutputNode* Self(FrameworkNode* record) { return static_cast<VideoOutputNode*>(record); }
    static int GetThunk(FrameworkNode* self, int id, void* data, int size)
    {
        return Self(self)->GetProperty(id, data, size);
    }
    static int SetThunk(FrameworkNode* self, int id, const void* data, int size)
    {
        return Self(self)->SetProperty(id, data, size);
    }
    // This is the function OUTPUT_BLIT hands out. Being static with the node as its first
    // argument, it fits the plain OutputBlitFn type.
    static int Blit(FrameworkNode* self, const OutputPlanes* planes, const OutputFrame* frame)
    {
        return Self(self)->Draw(planes, frame);
    }

    int GetProperty(int id, void* data, int size)
    {
        std::lock_guard lock(m_mutex);
        switch (id) {
        case OUTPUT_BLIT: {
            // Load copies from an object, so the pointer needs a variable; `size` must be the size
            // of a function pointer.
            const OutputBlitFn blit = &VideoOutputNode::Blit;
            return Load(blit, data, size);
        }
        // Gives the format in force now, which a draw with another picture size may have changed
        // since it was set.
        case OUTPUT_INPUT_FORMAT: return Load(m_input, data, size);
        case OUTPUT_FORMAT: return Load(m_format, data, size);
        case OUTPUT_VIEWPORT: return Load(m_viewport, data, size);
        case OUTPUT_SCALE: return Load(m_scale, data, size);
        case OUTPUT_FULLSCREEN: return Load(m_fullScreen, data, size);
        case OUTPUT_VISIBLE: return Load(m_visible, data, size);
        case OUTPUT_CLIPPING: return Load(m_clipping, data, size);
        case OUTPUT_PLAY: return Load(m_play, data, size);
        default: return ERR_NOT_SUPPORTED;
        }
    }

    int SetProperty(int id, const void* data, int size)
    {
        std::lock_guard lock(m_mutex);
        switch (id) {
        case OUTPUT_INPUT_FORMAT: {
            // Checked in a copy first, so a rejected format leaves the node open for the previous
            // one.
            OutputInputFormat format{};
            if (Store(format, data, size) != ERR_NONE || !Acceptable(format))
                return ERR_INVALID_PARAM;
            m_input = format;
            return ERR_NONE;
        }
        case OUTPUT_FORMAT: return Store(m_format, data, size);
        case OUTPUT_VIEWPORT: return Store(m_viewport, data, size);
        case OUTPUT_SCALE: return Store(m_scale, data, size);
        case OUTPUT_FULLSCREEN: return Store(m_fullScreen, data, size);
        case OUTPUT_VISIBLE: {
            // Testing the result as well keeps a refused call from clearing the area while
            // m_visible happens to be 0.
            const int result = Store(m_visible, data, size);
            if (result == ERR_NONE && !m_visible)
                Screen::Instance().ClearVideoArea(this);
            return result;
        }
        case OUTPUT_CLIPPING: return Store(m_clipping, data, size);
        case OUTPUT_PLAY: return Store(m_play, data, size);
        // Changes take effect at once; the batch marks need no work.
        case OUTPUT_UPDATE: return Store(m_inBatch, data, size);
        default: return ERR_NOT_SUPPORTED;
        }
    }

    int Draw(const OutputPlanes* planes, const OutputFrame* frame)
    {
        const int result = DrawIntoScreen(planes, frame);
        // Asked without the node's lock: the painter may be quick to look.
        if (result == ERR_NONE) {
            OutputRect placed;
            {
                // Locked again for the copy, because DrawIntoScreen has released the mutex and a
                // draw on another thread may be writing m_placed.
                std::lock_guard lock(m_mutex);
                placed = m_placed;
            }
            // The user interface shows the framebuffer where the video last drew.
            Screen::Instance().SetVideoArea(this, placed.x, placed.y, placed.width, placed.height);
            // Comes after SetVideoArea, so a repaint that this triggers finds the new area.
            Screen::Instance().MarkDirty();
        }
        return result;
    }

    int DrawIntoScreen(const OutputPlanes* planes, const OutputFrame* frame)
    {
        std::lock_guard lock(m_mutex);
        if (!planes || !planes->y || !planes->u || !planes->v || !Acceptable(m_input))
            return ERR_INVALID_PARAM;
        // A null frame or a width of 0 means the format the node holds; its chroma pitches are
        // then half the luma pitch, for example 88 for 176.
        const bool framed = frame && frame->width > 0;
        if (framed)
            Reopen(*frame);
        const OutputFrame source{m_input.width, m_input.height, m_input.pitch,
                                 framed ? frame->pitchU : m_input.pitch / 2,
                                 framed ? frame->pitchV : m_input.pitch / 2};
        if (m_viewport.width <= 0 || m_viewport.height <= 0)
            return ERR_NOT_SUPPORTED;  // nowhere to draw
        // Tried first. When it declines, the code below converts again at the viewport's own size
        // and draws into the framebuffer.
        if (DrawShown(*planes, source))
            return ERR_NONE;
        // Converted before the screen is locked, so the pixel lock is held just for placing the
        // picture.
        if (!m_scaler.Convert(*planes, source, m_viewport.width, m_viewport.height))
            return ERR_INVALID_PARAM;
        Screen& screen = Screen::Instance();
        auto pixelsLock = screen.Lock();
        screen.UseFramebufferLocked();
        const ScreenPixels target{screen.PixelsLocked(), screen.WidthLocked(), screen.HeightLocked(),
                                  screen.WidthLocked()};
        const int direction = FramebufferDirection(m_format.direction, DrawsThroughSystem(), screen.SystemTurnLocked());
        PlacePicture(m_scaler.Pixels(), m_scaler.PitchPixels(), m_viewport, direction, target);
        // Uses the same direction and screen size as PlacePicture, so the area reported later
        // matches the pixels written.
        m_placed = PlacedArea(m_viewport, direction, target.width, target.height);
        return ERR_NONE;
    }

    // While the desktop scales or turns the screen: the picture made once, at the size and turn
    // it is shown at, so the desktop only copies it (screen.h). A whole-number scale repeats the
    // converted pixels, as the desktop shows the framebuffer then; any other converts at the
    // shown size. False when the framebuffer is drawn instead: no presentation, or a viewport
    // reaching off the screen (the framebuffer clips it).
    bool DrawShown(const OutputPlanes& planes, const OutputFrame& source)
    {
        Screen& screen = Screen::Instance();
        const Presentation presentation = screen.GetPresentation();
        if (presentation.Identity() || presentation.scale <= 0)
            return false;
        const int screenWidth = screen.Width(), screenHeight = screen.Height();
        const int direction = FramebufferDirection(m_format.direction, DrawsThroughSystem(), screen.SystemTurn());
        int turnedWidth = 0, turnedHeight = 0;
        TurnedScreenSize(direction, screenWidth, screenHeight, turnedWidth, turnedHeight);
        // The viewport is in turned coordinates, hence the comparison with the turned size.
        // Touching the edge exactly still counts as inside.
        if (m_viewport.x < 0 || m_viewport.y < 0 || m_viewport.x + m_viewport.width > turnedWidth ||
            m_viewport.y + m_viewport.height > turnedHeight)
            return false;
        const double scale = presentation.scale;
        const long factor = std::lround(scale);
        // A scale of 2 gives factor 2 and whole = true: a 320x240 viewport converts at 320x240 and
        // MakeShownPicture gets factor 2. A scale of 1.5 also rounds to 2 but is 0.5 away, so the
        // picture converts at 480x360 with factor 1. The small tolerance absorbs floating-point
        // error.
        const bool whole = factor >= 1 && std::abs(scale - static_cast<double>(factor)) < 1e-6;
        const auto shownSide = [&](int side) {
            return whole ? side : std::max(1, static_cast<int>(std::lround(side * scale)));
        };
        const int width = shownSide(m_viewport.width), height = shownSide(m_viewport.height);
        if (!m_scaler.Convert(planes, source, width, height))
            return false;
        // The node's direction applies first and the desktop's turn after it, so the picture comes
        // out as the user sees it.
        MakeShownPicture(m_scaler.Pixels(), m_scaler.PitchPixels(), width, height,
                         whole ? static_cast<int>(factor) : 1,
                         CombineDir(presentation.direction, 0, direction), m_shown);
        m_shown.presentation = presentation;
        {
            // The picture is finished before the lock is taken, which leaves just the swap inside
            // it. Afterwards m_shown holds the older buffer, ready for reuse.
            auto pixelsLock = screen.Lock();
            screen.SwapShownPictureLocked(m_shown);
        }
        // Given in unscaled framebuffer coordinates, although the picture was made at the shown
        // size.
        m_placed = PlacedArea(m_viewport, direction, screenWidth, screenHeight);
        return true;
    }

    // GDI drawing goes through the system, which lays it out in the screen as it is shown.
    bool DrawsThroughSystem() const { return classId == FOURCC('G', 'D', 'I', '_'); }

    // A picture of another size or pitch than the node was opened with: open for it.
    void Reopen(const OutputFrame& frame)
    {
        if (frame.width == m_input.width && frame.height == m_input.height && frame.pitchY == m_input.pitch)
            return;
        // No buffers are resized here: the scaler compares sizes itself on the next Convert. Media
        // type and pixel format stay as opened.
        m_input.width = frame.width;
        m_input.height = frame.height;
        m_input.pitch = frame.pitchY;
    }

    // Guards the fields below, including the scaler's buffers, which a draw overwrites.
    std::mutex m_mutex;
    OutputInputFormat m_input{};
    OutputFormat m_format{};
    OutputRect m_viewport{};
    OutputScale m_scale{1, 1};
    std::int32_t m_fullScreen = 0;
    std::int32_t m_visible = 0;
    std::int32_t m_clipping = 0;
    std::int32_t m_play = 0;
    std::int32_t m_inBatch = 0;
    // Framebuffer rectangle of the last successful draw, set on both drawing paths.
    OutputRect m_placed{};
    PictureScaler m_scaler;
    // The buffer the next shown picture is made in (the one shown before it, swapped back).
    ShownPicture m_shown;
};

// The picture output node a decoder node delivers into. Without decoder nodes it only carries
// the fields the program fills and reads.
class PictureOutput : public PictureOutputNode {
public:
    PictureOutput() : PictureOutputNode{}
    {
        classId = FOURCC('S', 'I', 'D', 'C');
        Get = &PictureOutput::GetThunk;
        Set = &PictureOutput::SetThunk;
    }

private:
    // The pitch is the one property served; it reads 0 until lumaPitch is filled, because the
    // constructor zeroes the record.
    static int GetThunk(FrameworkNode* self, int id, void* data, int size)
    {
        if (id != PICTURE_OUTPUT_PITCH)
            return ERR_NOT_SUPPORTED;
        return Load(static_cast<PictureOutput*>(self)->lumaPitch, data, size);
    }
    static int SetThunk(FrameworkNode*, int, const void*, int) { return ERR_NOT_SUPPORTED; }
};

// Owns the node by its full type, so destroying the holder runs the node's own destructor although
// the records have no virtual one. Record() points inside the holder and is valid just as long as
// the holder lives.
template <typename T>
class Holder : public BuiltinNode {
public:
    template <typename... Args>
    explicit Holder(Args&&... args) : m_value(std::forward<Args>(args)...) {}
    FrameworkNode* Record() override { return &m_value; }

private:
    T m_value;
};

// IsBuiltinClass and MakeBuiltinNode both consult this list, so a class added here is recognised
// and created alike.
constexpr fourcc_t kVideoOutputClasses[] = {FOURCC('R', 'A', 'W', 'D'), FOURCC('G', 'D', 'I', '_'),
                                            FOURCC('D', 'R', 'A', 'W'), FOURCC('G', 'A', 'P', 'I')};
constexpr fourcc_t kPictureOutputClass = FOURCC('S', 'I', 'D', 'C');

bool IsVideoOutputClass(fourcc_t classId)
{
    for (const fourcc_t known : kVideoOutputClasses)
        if (known == classId)
            return true;
    return false;
}

}  // namespace

bool IsBuiltinClass(fourcc_t classId)
{
    return IsVideoOutputClass(classId) || classId == kPictureOutputClass;
}

// Gives null for a class that is not built in; otherwise the caller owns the result.
std::unique_ptr<BuiltinNode> MakeBuiltinNode(fourcc_t classId)
{
    if (IsVideoOutputClass(classId))
        return std::make_unique<Holder<VideoOutputNode>>(classId);
    if (classId == kPictureOutputClass)
        return std::make_unique<Holder<PictureOutput>>();
    return nullptr;
}

}  // namespace port::framework
