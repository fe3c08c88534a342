#pragma once
// Everything of the layer that stands in for the Windows headers, in one include.
#include "platform/clock.h"
#include "platform/cryptblob.h"
#include "platform/dpapi.h"
#include "platform/hostinfo.h"
#include "platform/knownfolders.h"
#include "platform/lasterror.h"
#include "platform/message.h"
#include "platform/winerror.h"
#include "platform/wintypes.h"
