#pragma once
// Records that travel between the main window, the play session, the config document and the
// service protocol.
#include <cstdint>
#include <string>

struct HisMediaRecord {
    std::int32_t RESULT = 0;
    std::int32_t STATUS = 0;
    std::int32_t OPENTYPE = 0;
    std::int32_t CTIME = 0;
    std::int32_t MODE = 0;
    std::int32_t TYPE = 0;
    std::int32_t V_VER = 0;
    std::int32_t FPS = 0;
    std::int32_t SIZE = 0;
    std::int32_t DURATION = 0;
    std::wstring KEY;
    std::wstring SRCKEY;
    std::wstring PLAYURL;
    std::wstring FILENAME;
    std::wstring RESOLUTION;
    std::wstring TITLE;
};

struct PlayStatRecord {
    std::int32_t MODE = 0;
    std::int32_t SIZE = 0;
    std::int32_t DURATION = 0;
    std::int32_t STARTTIME = 0;
    std::int32_t PLAYDUR = 0;
    std::int32_t BKCNT = 0;
    std::int32_t BKDUR = 0;
    std::int32_t FPS = 0;
    std::int32_t RATE = 0;
    std::int32_t CONNCFG = 0;
    std::int32_t IAP = 0;
    std::int32_t STOP = 0;
    std::wstring KEY;
    std::wstring PLAYURL;
    std::wstring FILENAME;
};

struct UpdInfoRecord {
    std::int32_t TYPE = 0;
    std::int32_t STATUS = 0;
    std::string P_VER;  // version text, bytes as stored
};

// The client description; byte strings as the main window fills them.
struct ClientParam {
    std::string zSCRN;
    std::string zMODEL;
    std::string zSMS;
    std::string zIMSI;
    std::string zFR;
};
