#pragma once
// The status texts for the end of a play: the player's result codes and the network failures.
#include <string>

// The text for a play that ended with result type nType (not 0 or 13). localPlay chooses the
// local wording of an unreadable file.
std::wstring PlayResultText(int nType, bool localPlay);
// The text for a network or service failure: the failing event nKind and its code nCode.
std::wstring NetworkErrorText(int nKind, int nCode);

// The failing network event of a server's RESULT answer.
inline constexpr int kNetEventServerResult = 21;
// The play-history RESULT code of a play that ended with result type nType (not 0 or 13).
int PlayResultHistoryCode(int nType);
