#pragma once
// CComboBox: a drop-down list (CBS_DROPDOWNLIST) drawn by this layer: the chosen item's text and
// an arrow. A tap (or the action key) opens the items as a popup menu with the current item
// highlighted, so that its keys move on from there; left/right keys step through them. A choice by
// the user tells the parent CBN_SELCHANGE (WM_COMMAND); SetCurSel does not.
#include <cstdint>
#include <string>
#include <vector>

#include "port/ui/core/wnd.h"

constexpr DWORD CBS_DROPDOWN = 0x0002;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr DWORD CBS_SORT = 0x0100;
constexpr int CB_ERR = -1;
constexpr UINT CBN_SELCHANGE = 1;

class CComboBox : public CWnd {
public:
    using CWnd::Create;
    virtual BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    int AddString(const wchar_t* text);
    int InsertString(int index, const wchar_t* text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const { return static_cast<int>(m_items.size()); }
    int GetCurSel() const { return m_selected; }
    // -1 clears the selection; CB_ERR for an index out of range (the selection is then cleared).
    int SetCurSel(int index);
    int GetLBText(int index, std::wstring& text) const;
    std::uintptr_t GetItemData(int index) const;
    int SetItemData(int index, std::uintptr_t data);
    // The first item whose text equals `text` exactly from after `start` (-1: all); CB_ERR if none.
    int FindStringExact(int start, const wchar_t* text) const;
    // Opens the list as the user's tap does (a modal popup); the choice is applied and notified.
    void ShowDropDown();

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
    void OnSetFocus(CWnd* oldWindow) override;
    void OnKillFocus(CWnd* newWindow) override;

private:
    void Choose(int index);

    struct Item {
        std::wstring text;
        std::uintptr_t data = 0;
    };
    std::vector<Item> m_items;
    int m_selected = CB_ERR;
    bool m_focused = false;
};
