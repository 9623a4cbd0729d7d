#include "platform/push_messaging.h"
