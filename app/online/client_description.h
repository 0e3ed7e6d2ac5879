#pragma once
// The client description the seed statistics carry: the screen's size, the model, the subscriber
// and SMS-centre numbers and the version, made once when the main window is created.
#include "service/service_records.h"

// The description for a screen of `screenWidth` x `screenHeight`. Without telephony the
// subscriber and SMS-centre numbers stay empty (they are then left out of the report).
ClientParam MakeClientDescription(int screenWidth, int screenHeight);
