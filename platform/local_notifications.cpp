#include "platform/local_notifications.h"
