// The count of running copies of this program, shared by all of them:
// -1 none, 0 one, 1 or more copies started while one was running.
#pragma once

#include "platform/win32.h"

LONG volatile* InstanceCounter();
