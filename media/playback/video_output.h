#pragma once
// Draws decoded YUV 4:2:0 pictures through a video output node of the media framework: opens the
// node with the picture format, sets its viewport, direction and flags from the display
// rectangle, and blits each picture with its size and pitches. One lock guards the node, so the
// user-interface thread may reconfigure while another thread draws.
#include <cstdint>
#include <memory>

#include "media/playback/display_settings.h"
#include "platform/locks.h"
#include "port/framework/framework.h"
#include "port/framework/output_node.h"
#include "port/win32/types.h"

// A picture to draw: the visible part of the three planes with their pitches.
struct PlaneView {
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    int pitchY = 0;
    int pitchU = 0;
    int pitchV = 0;
    int width = 0;
    int height = 0;
};

class CVideoOutput {
public:
    enum OutputType : int { RawFrameBuffer = 0, Gdi = 1, DisplayDriver = 2 };
    // The picture format the synchroniser is told about (planar 4:2:0).
    static constexpr int kFrameFormat = 5;

    explicit CVideoOutput(HWND notifyWindow);
    virtual ~CVideoOutput();
    CVideoOutput(const CVideoOutput&) = delete;
    CVideoOutput& operator=(const CVideoOutput&) = delete;

    int GetFrameFormat() const { return kFrameFormat; }
    // Changing the type drops an open node so the next Open creates the new class. True when a
    // node was dropped.
    virtual bool SetOutputType(int type);
    void ResetSize();
    void GetSize(int* width, int* height);
    // True when the picture was drawn.
    virtual bool DrawPlanes(const PlaneView& picture);
    virtual bool Open(int width, int height, int pitch);
    virtual void Close();
    // The rectangle on screen in the screen's own (portrait) coordinates.
    virtual bool Configure(int fullScreen, int x, int y, int width, int height);
    void SetDisplaySettings(const DisplaySettings& settings);

    bool HasFrameBuffer() const { return m_hasFrameBuffer; }
    int GetOutputType();
    // The class of the open node, or of the next one to open.
    fourcc_t NodeClass();
    bool IsOpen();

private:
    struct NodeDeleter {
        void operator()(FrameworkNode* node) const { NodeDelete(node); }
    };
    using NodePtr = std::unique_ptr<FrameworkNode, NodeDeleter>;

    NodePtr CreateNode();
    bool SetInputFormat(FrameworkNode* node, int width, int height, int pitch);

    CCritSecLock m_lock;
    int m_outputType = DisplayDriver;
    fourcc_t m_nodeClass;
    bool m_hasFrameBuffer = false;
    int m_storedWidth = 0;
    int m_storedHeight = 0;
    DisplaySettings m_settings;
    NodePtr m_node;
    OutputBlitFn m_blit = nullptr;
};
