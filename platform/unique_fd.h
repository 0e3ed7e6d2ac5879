#pragma once
// The descriptor owner lives with the other platform stand-ins.
#include "port/win32/unique_fd.h"

using port::UniqueFd;
