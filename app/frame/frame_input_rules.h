#pragma once
// The main window's input rules: what a key does in which state, the seeks of the left and right
// keys and of the play slider, and the volume of the up and down keys, the panel's knob and the
// mute toggle. They work on the frame's state through small interfaces so they run without a
// window, as the main tick's rules do.
#include <cstdint>
#include <string>

#include "app/frame/main_frame_state.h"
#include "port/win32/types.h"
#include "port/win32/window_messages.h"
#include "service/session/play_session_types.h"

// The play session as the keys and the slider use it.
class IInputSession {
public:
    virtual ~IInputSession() = default;
    virtual PlaySessionState GetState() = 0;
    virtual bool CanSeekAnywhere() = 0;
    virtual bool SeekTo(int ms) = 0;
    virtual void SetSoftGain(int gain) = 0;
};

// The program's own volume.
class IVolume {
public:
    virtual ~IVolume() = default;
    // One step up; false, with nothing changed, when it is at its top already.
    virtual bool Up() = 0;
    virtual void Down() = 0;
    virtual void SetPercent(int percent) = 0;
    virtual void Mute() = 0;
    virtual void Unmute() = 0;
    virtual bool IsMuted() const = 0;
    // What the control panel shows: 0, 10, ... 100.
    virtual int Percent() const = 0;
};

// What the rules do to the frame.
class IInputHost {
public:
    virtual ~IInputHost() = default;
    // Null when there is no play session.
    virtual IInputSession* Session() = 0;
    virtual IVolume& Volume() = 0;
    virtual void LeaveFullScreen() = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    // The control panel's time text, when the panel is shown.
    virtual void ShowTimeText(const std::wstring& text) = 0;
    virtual void SetSliderPosition(float percent) = 0;
    virtual void ShowVolume(int percent) = 0;
    virtual bool PanelShowsMuted() = 0;
    virtual void ShowMuted(bool muted) = 0;
};

inline constexpr int kKeySeekStepMs = 5000;
inline constexpr int kMaxSoftGain = 20;
// A play that cannot seek anywhere (its index not all there) seeks no further than this...
inline constexpr int kPartialSeekLimitMs = 450000;
// ...and is sent here instead.
inline constexpr int kPartialSeekTargetMs = 420000;
// Online slider seeks go no nearer the start than this.
inline constexpr int kOnlineMinSeekMs = 10000;

// ---- keys

enum class KeyAction {
    None,
    Play,        // Enter / action while buffering, ready or paused
    UserPause,   // Enter / action while playing: leave full screen, then pause as the user's
    SeekBack,
    SeekForward,
    VolumeUp,
    VolumeDown,
    AskExit,
    LocalPlay,
    RecentList,
    PreviousFile,
    NextFile,
    FullScreen,
    ToggleMute,
};

struct KeyContext {
    PlaySessionState state = PlaySessionState::Idle;
    bool fullScreen = false;
    bool localPlay = false;
    bool listShown = false;
    float bufferPercent = 0.0f;
};

struct KeyDecision {
    KeyAction action = KeyAction::None;
    // A play pauses first (and the frame notes that a dialog paused it).
    bool pauseFirst = false;

    bool operator==(const KeyDecision&) const = default;
};

KeyContext KeyContextOf(const MainFrameState& state, PlaySessionState sessionState, bool listShown);
KeyDecision DecideKey(UINT virtualKey, const KeyContext& context);
// The first soft key pauses a play (its menu opens over the picture).
bool HotKeyPauses(UINT virtualKey, PlaySessionState sessionState);

// ---- seeking

// Where a left or right key seeks from `positionMs`: 5 s back (not before 5 s) or forward, then
// inside the play (up to 1 s before its end) when the duration is known.
int KeySeekPosition(int positionMs, bool forward, int durationMs);
// A local slider seek: `percent` (clamped to 0..100) of the duration, in 64 bits.
int LocalSliderTarget(int percent, int durationMs);
// An online slider seek: `percent` (clamped) of the item's duration in seconds, no nearer the
// start than 10 s, or 420 s when the play cannot seek anywhere and would go past 450 s; never past
// the item's end when its duration is known.
int OnlineSliderTarget(int percent, int itemDurationSec, bool canSeekAnywhere);

// Left or right key. Ignored for a live play, before the play is seekable, while a seek runs and,
// for a play that cannot seek anywhere, from 450 s on.
void SeekByKey(MainFrameState& state, IInputHost& host, bool forward);
// The slider let go at `percent`.
void SeekBySlider(MainFrameState& state, IInputHost& host, int percent);

// ---- volume

void ChangeVolumeByKey(MainFrameState& state, IInputHost& host, bool up);
// The panel's knob let go or dragged to `percent`.
void SetVolumeFromPanel(MainFrameState& state, IInputHost& host, int percent);
void ToggleMute(IInputHost& host);
// Mutes or unmutes one way only.
void SetMute(IInputHost& host, bool mute);
