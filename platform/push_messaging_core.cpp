#include "platform/push_messaging_core.h"
