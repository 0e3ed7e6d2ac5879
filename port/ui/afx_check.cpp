// Compiles the public headers on their own, without Qt.
#include "port/ui/afx.h"
#include "port/ui/testing.h"
