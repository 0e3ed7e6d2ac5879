#pragma once
// The main frame against the service double on 127.0.0.1: the double serving named copies of a
// clip, seed files naming them, and the checks the online plays share.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/recent_pls_dialog.h"
#include "port/shell/url_opener.h"
#include "port/waveout/control.h"
#include "service/app_context.h"
#include "service/service_hub.h"
#include "service/session/play_session.h"
#include "service/stores/config_doc.h"
#include "service/stores/store_paths.h"
#include "tests/app/app_test_env.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/service_double.h"
#include "tests/support/service_framing.h"

namespace apptest {

using testsupport::ServiceDouble;
using testsupport::ServiceDoubleOptions;

class OnlineFlowTest : public FrameTest {
protected:
    OnlineFlowTest() : audio(port::WaveBackendKind::Null) {}

    ~OnlineFlowTest() override { port::shell::SetUrlOpener({}); }

    // The double serves the named copies of the clip; the program's requests go to it.
    void StartService(const std::vector<std::string>& names, const std::string& updateTag = "R",
                      const std::filesystem::path& clip = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst))
    {
        ServiceDoubleOptions options;
        options.folder = ServedFolder(names, clip);
        options.updateTag = updateTag;
        StartServiceWith(std::move(options));
    }

    // A folder of the test's with copies of the clip under the names given.
    std::filesystem::path ServedFolder(const std::vector<std::string>& names, const std::filesystem::path& clip)
    {
        const auto folder = temp / "served";
        std::filesystem::create_directories(folder);
        for (const auto& name : names)
            std::filesystem::copy_file(clip, folder / name);
        return folder;
    }

    // The double as the options make it; the program's requests go to it.
    void StartServiceWith(ServiceDoubleOptions options)
    {
        service = std::make_unique<ServiceDouble>(std::move(options));
        service->WriteTestXml(temp / "data");
    }

    // A seed file in the seed folder with one media element per name, each as the double serves
    // it; `edit` may change the XML first.
    std::filesystem::path WriteSeedFile(const std::string& fileName, const std::vector<std::string>& names,
                                        const std::function<void(std::string&)>& edit = {})
    {
        std::string elements;
        std::string head;
        for (const auto& name : names) {
            const std::string image = service->SeedFile(name);
            const std::string xml = testsupport::ScrambleText(std::string_view(image).substr(testsupport::kFramingMagic.size()));
            const auto begin = xml.find("<media");
            const auto end = xml.rfind("</media>");
            if (head.empty())
                head = xml.substr(0, begin);
            elements += xml.substr(begin, end + 8 - begin);
        }
        std::string xml = head + elements + "</morva>";
        if (edit)
            edit(xml);
        const auto path = store::SeedFolder() / fileName;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << testsupport::kFramingMagic << testsupport::ScrambleText(xml);
        return path;
    }

    bool SessionPlaying() const { return SessionState() == PlaySessionState::Playing; }
    bool Idle() const { return frame->State().m_nPlayKind == PLAY_KIND_NONE && SessionState() != PlaySessionState::Opening; }

    CConfigDoc* Document() const
    {
        CAppContext* context = CAppContext::GetInstance();
        return context && context->ServiceHub() ? context->ServiceHub()->ConfigDoc() : nullptr;
    }

    // Opens the class rows and chooses the row with this title; false when it is not listed.
    bool ChooseListItem(const std::wstring& title)
    {
        CListBoxEx& list = frame->View().ListBox();
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < static_cast<int>(list.Rows().size()); ++i) {
                const RecmdRow* row = list.RowAt(i);
                if (row && !row->isClass && row->title == title) {
                    list.SetCurSel(i);
                    list.ActivateSelection();
                    return true;
                }
            }
            for (int i = 0; i < static_cast<int>(list.Rows().size()); ++i) {
                const RecmdRow* row = list.RowAt(i);
                if (row && row->isClass && !row->expanded) {
                    list.SetCurSel(i);
                    list.ActivateSelection();
                    break;
                }
            }
        }
        return false;
    }

    port::ScopedWaveBackend audio;
    std::unique_ptr<ServiceDouble> service;
};

inline void SelectOnly(CListCtrl& list, int row)
{
    list.SetItemState(-1, 0, LVIS_SELECTED);
    list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}


}  // namespace apptest
