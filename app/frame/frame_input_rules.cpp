/*
 * Turns keys, slider moves and volume commands into decisions and effects on the frame. DecideKey
 * and the functions that compute a seek target work from their arguments alone; SeekByKey,
 * SeekBySlider and the volume functions use them, change MainFrameState and act through
 * IInputHost. Local seeks and online slider seeks reach the session at once, while an online key
 * seek is only noted in the state for the main tick to send. The gain in m_nSoftGain sits on top
 * of the device volume, and a change of it goes to the session when there is one.
 */
#include "app/frame/frame_input_rules.h"

#include <algorithm>
#include <climits>

#include "app/frame/main_frame_texts.h"

namespace {

constexpr UINT kKey0 = 0x30;
constexpr UINT kKey1 = 0x31;
constexpr UINT kKey3 = 0x33;
constexpr UINT kKey7 = 0x37;
constexpr UINT kKey9 = 0x39;

// Compares the enum's numbers with both ends included, so it depends on the order in which
// PlaySessionState declares its values.
bool IsStateIn(PlaySessionState state, PlaySessionState first, PlaySessionState last)
{
    return static_cast<int>(state) >= static_cast<int>(first) && static_cast<int>(state) <= static_cast<int>(last);
}

int ClampToInt(std::int64_t value)
{
    // Negative values become 0 and large ones INT_MAX, so the narrowing cannot wrap.
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, INT_MAX));
}

// Moves the slider to a position of the play when its duration is known.
void ShowSliderAt(IInputHost& host, std::int64_t positionMs, std::int64_t durationMs)
{
    // Without a duration the slider stays where it is, which also avoids a division by zero. 90000
    // ms of 360000 ms puts it at 25.
    if (durationMs > 0)
        host.SetSliderPosition(static_cast<float>(static_cast<double>(positionMs) * 100.0 / static_cast<double>(durationMs)));
}

void ShowMuteState(IInputHost& host)
{
    const bool muted = host.Volume().IsMuted();
    // The panel is told only when it differs, so repeated calls cause no needless redraw.
    if (host.PanelShowsMuted() != muted)
        host.ShowMuted(muted);
}

}  // namespace

// ---- keys

KeyContext KeyContextOf(const MainFrameState& state, PlaySessionState sessionState, bool listShown)
{
    KeyContext context;
    context.state = sessionState;
    context.fullScreen = state.m_bFullScreen == 1;
    context.localPlay = state.IsLocalPlay();
    context.listShown = listShown;
    context.bufferPercent = state.m_fBufferPercent;
    return context;
}

KeyDecision DecideKey(UINT virtualKey, const KeyContext& context)
{
    const bool playing = context.state == PlaySessionState::Playing;
    switch (virtualKey) {
    case VK_RETURN:
    case VK_TACTION:
        // A paused play had its data: it plays on whatever the buffered share reads now (the
        // reader may hold all that is left of a short file).
        if (context.state == PlaySessionState::Paused)
            return {KeyAction::Play, false};
        // An online play needs some buffered data before it may start; a local one may start at 0
        // percent.
        if (IsStateIn(context.state, PlaySessionState::Buffering, PlaySessionState::Ready))
            return {(context.bufferPercent > 0.0f || context.localPlay) ? KeyAction::Play : KeyAction::None, false};
        return {playing ? KeyAction::UserPause : KeyAction::None, false};
    case VK_LEFT: return {KeyAction::SeekBack, false};
    case VK_RIGHT: return {KeyAction::SeekForward, false};
    // The list takes up and down for itself.
    case VK_UP: return {context.listShown ? KeyAction::None : KeyAction::VolumeUp, false};
    case VK_DOWN: return {context.listShown ? KeyAction::None : KeyAction::VolumeDown, false};
    case kKey0: return {KeyAction::AskExit, false};
    case kKey1:
        if (context.fullScreen)
            return {};
        // The pause is asked for only while playing, so a play that was already paused is not
        // marked as paused by the dialog.
        return {KeyAction::LocalPlay, playing};
    case kKey7:
        if (context.fullScreen)
            return {};
        return {KeyAction::RecentList, playing};
    case kKey3:
        return {!context.fullScreen && context.localPlay ? KeyAction::PreviousFile : KeyAction::None, false};
    case kKey9:
        return {!context.fullScreen && context.localPlay ? KeyAction::NextFile : KeyAction::None, false};
    case VK_TSTAR: return {KeyAction::FullScreen, false};
    case VK_TPOUND: return {KeyAction::ToggleMute, false};
    default: return {};
    }
}

bool HotKeyPauses(UINT virtualKey, PlaySessionState sessionState)
{
    return virtualKey == VK_TSOFT1 && sessionState == PlaySessionState::Playing;
}

// ---- seeking

int KeySeekPosition(int positionMs, bool forward, int durationMs)
{
    // Widened before the step is added, so a position near INT_MAX cannot overflow.
    std::int64_t position = static_cast<std::int64_t>(positionMs) + (forward ? kKeySeekStepMs : -kKeySeekStepMs);
    // Back from 7000 gives 2000, which is raised to 5000. The duration limit comes after this and
    // wins: in a 4000 ms play the result is 3000.
    if (!forward && position < kKeySeekStepMs)
        position = kKeySeekStepMs;
    // A short play (or one near its end) stays inside itself.
    if (durationMs > 0)
        position = std::clamp<std::int64_t>(position, 0, std::max(durationMs - 1000, 0));
    return ClampToInt(position);
}

int LocalSliderTarget(int percent, int durationMs)
{
    const std::int64_t duration = std::max(durationMs, 0);
    // The 64-bit product matters: in 32 bits, duration times 100 would overflow for plays of about
    // six hours and more.
    return ClampToInt(duration * std::clamp(percent, 0, 100) / 100);
}

int OnlineSliderTarget(int percent, int itemDurationSec, bool canSeekAnywhere)
{
    const std::int64_t durationMs = static_cast<std::int64_t>(std::max(itemDurationSec, 0)) * 1000;
    // For a 600 s item, 80 percent is 480000 ms, which becomes 420000 when the play cannot seek
    // anywhere; 1 percent is 6000 ms and becomes 10000.
    std::int64_t target = durationMs * std::clamp(percent, 0, 100) / 100;
    if (!canSeekAnywhere && target > kPartialSeekLimitMs)
        target = kPartialSeekTargetMs;
    else if (target < kOnlineMinSeekMs)
        target = kOnlineMinSeekMs;
    // Applied last so the item's end beats the minimum: an 8 s item yields 8000, not 10000. An
    // unknown duration sets no upper limit.
    if (durationMs > 0)
        target = std::min(target, durationMs);
    return ClampToInt(target);
}

void SeekByKey(MainFrameState& state, IInputHost& host, bool forward)
{
    const bool online = state.m_nPlayKind == PLAY_KIND_ONLINE;
    IInputSession* session = host.Session();
    // Without a session the play does not count as partial, so the 450 s limit is not applied.
    const bool partial = session && !session->CanSeekAnywhere();
    if ((online && state.m_stCurMedia.mode == MEDIA_MODE_LIVE) || state.m_bSeekable != 1 || state.m_bSeeking ||
        (partial && state.m_nPosition >= kPartialSeekLimitMs))
        return;
    if (state.m_bFullScreen == 1)
        host.LeaveFullScreen();
    // An online play is held while the keys move, because its seek is sent later; a local play
    // seeks right away and needs no pause.
    if (online && session && session->GetState() == PlaySessionState::Playing)
        host.Pause();

    // The new position is stored at once so that quick presses add up: three forward presses from
    // 60000 reach 75000.
    state.m_nPosition = KeySeekPosition(state.m_nPosition, forward, state.m_nDuration);
    host.ShowTimeText(FormatPlayTime(state.m_nPosition, state.m_nDuration / 1000));
    ShowSliderAt(host, state.m_nPosition, state.m_nDuration);

    state.m_nSeekTarget = state.m_nPosition;
    if (state.IsLocalPlay()) {
        if (session) {
            // The seek comes before Play, so a paused play resumes at the new place.
            session->SeekTo(state.m_nSeekTarget);
            if (session->GetState() == PlaySessionState::Paused)
                host.Play();
        }
        return;
    }
    // Online: the main tick seeks once the keys have stopped.
    if (partial && state.m_nSeekTarget > kPartialSeekLimitMs)
        state.m_nSeekTarget = kPartialSeekTargetMs;
    // Each press restarts the count, so a run of presses ends in one seek to the last target.
    state.m_nSeekTicks = 0;
    state.m_bSeekPending = true;
}

void SeekBySlider(MainFrameState& state, IInputHost& host, int percent)
{
    IInputSession* session = host.Session();
    if (state.m_nPlayKind == PLAY_KIND_ONLINE) {
        const int durationSec = state.m_stCurMedia.duration;
        if (state.m_fBufferPercent <= 0.0f && state.m_nSeekTarget > 0) {
            // A seek still waits for its data: the slider goes back to it.
            ShowSliderAt(host, state.m_nSeekTarget, static_cast<std::int64_t>(durationSec) * 1000);
            return;
        }
        const bool anywhere = !session || session->CanSeekAnywhere();
        // The slider's seek replaces one the keys had still waiting.
        state.m_bSeekPending = false;
        state.m_nSeekTarget = OnlineSliderTarget(percent, durationSec, anywhere);
        // m_bSeeking is set only when the session accepted the seek. SeekByKey ignores keys while
        // it is set, so a refused seek must not set it.
        if (session && session->SeekTo(state.m_nSeekTarget))
            state.m_bSeeking = true;
        state.m_bPlayWhenReady = false;
        return;
    }
    // A play of unknown length has nowhere to seek to.
    if (!state.IsLocalPlay() || state.m_nDuration <= 0 || !session)
        return;
    // Unlike the online branch, this uses m_nDuration, which is in milliseconds, and leaves
    // m_nSeekTarget alone.
    session->SeekTo(LocalSliderTarget(percent, state.m_nDuration));
    if (session->GetState() == PlaySessionState::Paused)
        host.Play();
}

// ---- volume

void ChangeVolumeByKey(MainFrameState& state, IInputHost& host, bool up)
{
    IVolume& volume = host.Volume();
    IInputSession* session = host.Session();
    if (up) {
        // Past the device's top the player's own gain takes over.
        if (!volume.Up() && state.m_nSoftGain < kMaxSoftGain) {
            // Up() is tried first, so gain grows only once the device is at its top, and stops at
            // kMaxSoftGain.
            ++state.m_nSoftGain;
            if (session)
                session->SetSoftGain(state.m_nSoftGain);
        }
        host.ShowVolume(volume.Percent());
        if (!volume.IsMuted() && host.PanelShowsMuted())
            host.ShowMuted(false);
        return;
    }
    // Gain comes off before the device volume: with a gain of 3, three presses remove it and the
    // fourth lowers the device.
    if (state.m_nSoftGain > 0) {
        --state.m_nSoftGain;
        if (session)
            session->SetSoftGain(state.m_nSoftGain);
    } else {
        volume.Down();
    }
    host.ShowVolume(volume.Percent());
    ShowMuteState(host);
}

void SetVolumeFromPanel(MainFrameState& state, IInputHost& host, int percent)
{
    // The knob covers only the device's own range, so any extra gain is dropped, in the state even
    // when no session exists.
    if (state.m_nSoftGain != 0) {
        state.m_nSoftGain = 0;
        if (IInputSession* session = host.Session())
            session->SetSoftGain(0);
    }
    host.Volume().SetPercent(std::clamp(percent, 0, 100));
    ShowMuteState(host);
}

void ToggleMute(IInputHost& host)
{
    SetMute(host, !host.Volume().IsMuted());
}

void SetMute(IInputHost& host, bool mute)
{
    // The volume is touched only on a real change, but the panel is compared either way, so a
    // repeated call also brings a differing panel into line.
    IVolume& volume = host.Volume();
    if (mute && !volume.IsMuted())
        volume.Mute();
    else if (!mute && volume.IsMuted())
        volume.Unmute();
    ShowMuteState(host);
}
