/*
 * Maps the codes of an ended or failed play to status texts and play-history codes, with plain
 * switches and no state. PlayResultText and PlayResultHistoryCode switch over the same types, so a
 * new type needs a case in both.
 */
#include "app/frame/result_texts.h"

std::wstring PlayResultText(int nType, bool localPlay)
{
    switch (nType) {
    case 1: return localPlay ? L"打开视频文件失败!" : L"错误的视频文件!";
    case 2: return L"获取音视频流信息失败!";
    case 4: return L"没有音频轨道!";
    case 5: return L"解码器不支持!";
    case 6: return L"打开视频解码器失败!";
    case 7: return L"打开音频编码器失败!";
    case 8: return L"帧率不支持!";
    default: return L"视频格式不支持或是数据已损坏!";
    }
}

int PlayResultHistoryCode(int nType)
{
    // A listed type gives 29 + nType, so 4 gives 33; type 3 has no case and gives 39, not 32.
    switch (nType) {
    case 1: return 30;
    case 2: return 31;
    case 4: return 33;
    case 5: return 34;
    case 6: return 35;
    case 7: return 36;
    case 8: return 37;
    default: return 39;
    }
}

std::wstring NetworkErrorText(int nKind, int nCode)
{
    // Kinds 2 and 6 are settled by the kind alone, whatever nCode holds.
    if (nKind == 2)
        return L"拨号失败,请重试!";
    if (nKind == 6)
        return L"连接失败,请重试!";
    // Server results have their own numbering, so every path in this block returns before the
    // switch on HTTP and socket codes.
    if (nKind == kNetEventServerResult) {
        switch (nCode) {
        case 1: return L"认证失败!";
        case 3: return L"会话不存在!";
        case 4: return L"无效URL!";
        case 5: return L"系统资源不足!";
        case 6: return L"服务器软件故障!";
        case 8: return L"此频道暂停服务!";
        case 10: return L"服务暂时不可用!";
        case 11: return L"断点续传的包已过期被丢弃!";
        case 13: return L"无效的视频种子!";
        case 14: return L"无效的视频格式!";
        default: return L"直播出错!";
        }
    }
    switch (nCode) {
    case 400: return L"400 请求无效!";
    case 403: return L"403 源文件禁止访问!";
    case 404: return L"404 源文件不存在!";
    case 408:
    case 409: return L"408/409 请求无法接受!";
    case 500: return L"500 服务器繁忙,请重试.";
    case 502: return L"502 网关错误,请重试.";
    case 10054: return L"10054 链接关闭,请重试.";
    default: return L"网络故障,请重试.";
    }
}
