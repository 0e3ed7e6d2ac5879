#include "media/playback/video_output.h"

#include "port/framework/screen.h"

namespace {

constexpr fourcc_t kRawClass = FOURCC('R', 'A', 'W', 'D');
constexpr fourcc_t kGdiClass = FOURCC('G', 'D', 'I', '_');
constexpr fourcc_t kDrawClass = FOURCC('D', 'R', 'A', 'W');
constexpr fourcc_t kFallbackClass = FOURCC('G', 'A', 'P', 'I');

constexpr int kFeatureFlag37 = 37;
constexpr int kFeatureFlag38 = 38;
constexpr std::int32_t kFormatFlag37 = 0x20;
constexpr std::int32_t kFormatFlag38 = 0x40;

fourcc_t ClassOf(int type)
{
    switch (type) {
    case CVideoOutput::RawFrameBuffer: return kRawClass;
    case CVideoOutput::Gdi: return kGdiClass;
    default: return kDrawClass;
    }
}

int SetInt(FrameworkNode* node, int id, std::int32_t value)
{
    return node->Set(node, id, &value, sizeof(value));
}

// GDI drawing goes through the system, which already turns it for the display's own orientation;
// a GDI node turns only what the program adds on top: the full screen's picture turned for a
// portrait screen (the rotation beyond the system's). Without that turn the full-screen picture,
// laid out in the turned screen's coordinates, would land unturned and cut.
int GdiRotation(int fullScreen, const DisplaySettings& settings)
{
    return fullScreen && settings.nRotation != settings.nSystemRotation ? settings.nRotation : 0;
}

}  // namespace

CVideoOutput::CVideoOutput(HWND) : m_nodeClass(kDrawClass)
{
    RawFrameBufferInfo info{};
    if (QueryRawFrameBuffer(&info) && info.wFormat == FORMAT_565 && info.pFramePointer) {
        m_hasFrameBuffer = true;
    } else {
        m_outputType = Gdi;
        m_nodeClass = kGdiClass;
    }
}

CVideoOutput::~CVideoOutput() = default;

bool CVideoOutput::SetOutputType(int type)
{
    CAutoLock guard(m_lock);
    bool dropped = false;
    if (m_node && type != m_outputType) {
        m_node.reset();
        m_blit = nullptr;
        dropped = true;
    }
    m_outputType = type;
    m_nodeClass = ClassOf(type);
    return dropped;
}

int CVideoOutput::GetOutputType()
{
    CAutoLock guard(m_lock);
    return m_outputType;
}

fourcc_t CVideoOutput::NodeClass()
{
    CAutoLock guard(m_lock);
    return m_nodeClass;
}

bool CVideoOutput::IsOpen()
{
    CAutoLock guard(m_lock);
    return m_node != nullptr;
}

void CVideoOutput::ResetSize()
{
    CAutoLock guard(m_lock);
    m_storedWidth = 0;
    m_storedHeight = 0;
}

void CVideoOutput::GetSize(int* width, int* height)
{
    CAutoLock guard(m_lock);
    if (width)
        *width = m_storedWidth;
    if (height)
        *height = m_storedHeight;
}

void CVideoOutput::SetDisplaySettings(const DisplaySettings& settings)
{
    CAutoLock guard(m_lock);
    m_settings = settings;
}

CVideoOutput::NodePtr CVideoOutput::CreateNode()
{
    NodePtr node(NodeCreate(m_nodeClass));
    if (!node) {
        m_nodeClass = kFallbackClass;
        node.reset(NodeCreate(m_nodeClass));
    }
    return node;
}

bool CVideoOutput::SetInputFormat(FrameworkNode* node, int width, int height, int pitch)
{
    OutputInputFormat format{};
    format.mediaType = OUTPUT_MEDIA_VIDEO;
    format.width = width;
    format.height = height;
    format.pitch = pitch;
    format.pixelFormat = OUTPUT_PIXEL_YUV420;
    return node->Set && node->Set(node, OUTPUT_INPUT_FORMAT, &format, sizeof(format)) == ERR_NONE;
}

bool CVideoOutput::Open(int width, int height, int pitch)
{
    if (width <= 0 || height <= 0 || pitch <= 0)
        return false;
    CAutoLock guard(m_lock);
    m_storedWidth = width;
    m_storedHeight = height;
    if (m_node)
        return true;
    // At most one fallback from an unusable display-driver node to the raw frame buffer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        NodePtr node = CreateNode();
        if (!node || !SetInputFormat(node.get(), width, height, pitch))
            return false;
        const bool unusableDriverNode = m_nodeClass == kDrawClass &&
                                        static_cast<OutputNode*>(node.get())->capability == 0;
        if (!unusableDriverNode) {
            m_node = std::move(node);
            m_blit = nullptr;
            return true;
        }
        m_nodeClass = kRawClass;
        m_outputType = RawFrameBuffer;
    }
    return false;
}

void CVideoOutput::Close()
{
    CAutoLock guard(m_lock);
    m_node.reset();
    m_blit = nullptr;
}

bool CVideoOutput::Configure(int fullScreen, int x, int y, int width, int height)
{
    CAutoLock guard(m_lock);
    FrameworkNode* node = m_node.get();
    if (!node || !node->Set || !node->Get)
        return false;
    OutputFormat format{};
    if (QueryAdvanced(kFeatureFlag37))
        format.flags |= kFormatFlag37;
    if (QueryAdvanced(kFeatureFlag38))
        format.flags |= kFormatFlag38;
    const int rotation = m_nodeClass == kGdiClass ? GdiRotation(fullScreen, m_settings) : m_settings.nRotation;
    int turn = 0;
    if (rotation == 90)
        turn = DIR_ROTATE_90;
    else if (rotation == 270)
        turn = DIR_ROTATE_270;
    format.direction = CombineDir(GetOrientation(), 0, turn);
    // The rectangle as laid out: the node takes it in the screen as the direction turns the
    // panel, which is the screen the layout was made in (the system's turn of a landscape display
    // in a window, the full screen's turn of a portrait one).
    const OutputRect viewport{x, y, width, height};
    const OutputScale scale{1, 1};

    SetInt(node, OUTPUT_UPDATE, 1);
    SetInt(node, OUTPUT_FULLSCREEN, fullScreen);
    node->Set(node, OUTPUT_VIEWPORT, &viewport, sizeof(viewport));
    node->Set(node, OUTPUT_FORMAT, &format, sizeof(format));
    node->Set(node, OUTPUT_SCALE, &scale, sizeof(scale));
    SetInt(node, OUTPUT_PLAY, 1);
    SetInt(node, OUTPUT_VISIBLE, 1);
    SetInt(node, OUTPUT_CLIPPING, 1);
    SetInt(node, OUTPUT_UPDATE, 0);
    OutputBlitFn blit = nullptr;
    if (node->Get(node, OUTPUT_BLIT, &blit, sizeof(blit)) != ERR_NONE)
        blit = nullptr;
    m_blit = blit;
    return m_blit != nullptr;
}

bool CVideoOutput::DrawPlanes(const PlaneView& picture)
{
    if (!picture.y || !picture.u || !picture.v || picture.width <= 0 || picture.height <= 0)
        return false;
    CAutoLock guard(m_lock);
    if (!m_node || !m_blit)
        return false;
    const OutputPlanes planes{picture.y, picture.u, picture.v};
    // Size and pitches go with every picture: the node reopens when they change.
    const OutputFrame frame{picture.width, picture.height, picture.pitchY, picture.pitchU, picture.pitchV};
    return m_blit(m_node.get(), &planes, &frame) == ERR_NONE;
}
