#include "app/online/client_description.h"

#include <cstdio>
#include <string>

#include "app/product_version.h"
#include "platform/text.h"
#include "port/ui/core/handset_screen.h"
#include "service/protocol/client_id.h"

namespace {

// Each text keeps at most 127 bytes, as the protocol's client fields hold.
constexpr std::size_t kLongestField = 127;

std::string Field(std::string text)
{
    if (text.size() > kLongestField)
        text.resize(kLongestField);
    return text;
}

std::string ModelText()
{
    wchar_t oem[128] = {};
    if (!SystemParametersInfoW(SPI_GETOEMINFO, sizeof oem, oem, 0))
        return {};
    return WideToAnsi(std::wstring(oem));
}

}  // namespace

ClientParam MakeClientDescription(int screenWidth, int screenHeight)
{
    ClientParam param;
    char screen[32];
    std::snprintf(screen, sizeof screen, "%dx%d", screenWidth, screenHeight);
    param.zSCRN = Field(screen);
    param.zMODEL = Field(ModelText());
    std::wstring subscriber;
    CClientId::Instance().GetSubNum(subscriber);
    param.zIMSI = Field(WideToAnsi(subscriber));
    // There is no SMS service centre to ask without telephony: zSMS stays empty.
    param.zFR = Field(kPlayerVersionText);
    // Keeps only the identity's digits in memory, as every request sends them.
    std::wstring digits;
    CClientId::Instance().GetProgramIdDigits(digits);
    return param;
}
