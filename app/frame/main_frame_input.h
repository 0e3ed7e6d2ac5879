/*
 * Lets the input rules act on the running program through the IInputHost interface, passing their
 * calls on to the frame, its session and the soft volume. The frame's key and scroll handlers
 * build a host on the stack, hand it to a rule and drop it when the event is done. It owns neither
 * frame nor session, so both must outlive it.
 */
#pragma once
// The input rules' view of the frame: its play session, the program's volume, the control panel
// and the play slider.
#include <optional>

#include "app/frame/frame_input_rules.h"

class CMainFrame;
class CPlaySession;

class CFrameInputHost : public IInputHost {
public:
    explicit CFrameInputHost(CMainFrame& frame);
    ~CFrameInputHost() override;

    IInputSession* Session() override;
    IVolume& Volume() override;
    void LeaveFullScreen() override;
    void Play() override;
    void Pause() override;
    void ShowTimeText(const std::wstring& text) override;
    void SetSliderPosition(float percent) override;
    void ShowVolume(int percent) override;
    bool PanelShowsMuted() override;
    void ShowMuted(bool muted) override;

private:
    class SessionAdapter : public IInputSession {
    public:
        explicit SessionAdapter(CPlaySession& session) : m_session(session) {}
        PlaySessionState GetState() override;
        bool CanSeekAnywhere() override;
        bool SeekTo(int ms) override;
        void SetSoftGain(int gain) override;

    private:
        CPlaySession& m_session;
    };
    // Holds no state: the level lives in CSoftVolume's single instance, so successive hosts see
    // the same volume.
    class SoftVolumeAdapter : public IVolume {
    public:
        bool Up() override;
        void Down() override;
        void SetPercent(int percent) override;
        void Mute() override;
        void Unmute() override;
        bool IsMuted() const override;
        int Percent() const override;
    };

    CMainFrame& m_frame;
    // Empty when the frame had no session at construction; Session() then returns null.
    std::optional<SessionAdapter> m_session;
    SoftVolumeAdapter m_volume;
};
